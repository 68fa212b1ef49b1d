// STAND-IN for the carrier common library's serializer registry. A registry is built
// once (RegistryBuilder), shared as std::shared_ptr<const Registry> and only read after.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "interfaces/common/serializer_base.h"
#include "interfaces/standins_export.h"

namespace orvell::zentari::common::serialization {

class ORVELL_STANDINS_API Registry {
 public:
  using Serializers = std::vector<std::shared_ptr<SerializerBase>>;

  Registry(std::string softwareName, std::vector<std::string> protocols, Serializers serializers,
           std::unordered_map<std::type_index, std::size_t> byType, std::unordered_map<std::string, std::size_t> byTag);

  // Index lookups: the position of the entry registered under the key, if any.
  std::optional<std::size_t> findType(std::type_index type) const noexcept {
    auto it = byType_.find(type);
    if (it == byType_.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::size_t> findTag(const std::string& tag) const noexcept {
    auto it = byTag_.find(tag);
    if (it == byTag_.end()) return std::nullopt;
    return it->second;
  }
  // Entry at a position the indexes gave; may be empty.
  const std::shared_ptr<SerializerBase>& at(std::size_t position) const { return serializers_.at(position); }

  const Serializers& serializers() const noexcept { return serializers_; }
  const std::string& softwareName() const noexcept { return softwareName_; }
  const std::vector<std::string>& protocols() const noexcept { return protocols_; }

 private:
  std::string softwareName_;
  std::vector<std::string> protocols_;
  Serializers serializers_;
  std::unordered_map<std::type_index, std::size_t> byType_;
  std::unordered_map<std::string, std::size_t> byTag_;
};

class ORVELL_STANDINS_API RegistryBuilder {
 public:
  explicit RegistryBuilder(std::string softwareName = "orvell-standin");
  RegistryBuilder& protocol(const std::string& name);
  // Registers a serializer under its own type and tag.
  RegistryBuilder& add(const std::shared_ptr<SerializerBase>& serializer);
  // Registers an entry (possibly empty, or of an unexpected kind) under explicit keys;
  // an empty tag registers no tag key.
  RegistryBuilder& addUnder(std::type_index type, const std::string& tag,
                            const std::shared_ptr<SerializerBase>& serializer);
  std::shared_ptr<const Registry> build() const;

 private:
  std::string softwareName_;
  std::vector<std::string> protocols_;
  Registry::Serializers serializers_;
  std::unordered_map<std::type_index, std::size_t> byType_;
  std::unordered_map<std::string, std::size_t> byTag_;
};

}  // namespace orvell::zentari::common::serialization

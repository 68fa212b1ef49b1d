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

/// The serializers of a process, found by the type of a message to write or by the tag of
/// a received root frame. Built by RegistryBuilder; shared as
/// std::shared_ptr<const Registry> between streams and threads, and only read after.
///
/// Stand-in: this is the interface a deployment's real carrier common library provides.
class ORVELL_STANDINS_API Registry {
 public:
  /// The entries, in registration order.
  using Serializers = std::vector<std::shared_ptr<SerializerBase>>;

  /// A registry of `serializers` with the two indexes into it (positions in
  /// `serializers`); RegistryBuilder::build makes them consistent.
  Registry(std::string softwareName, std::vector<std::string> protocols, Serializers serializers,
           std::unordered_map<std::type_index, std::size_t> byType, std::unordered_map<std::string, std::size_t> byTag);

  /// The position of the entry registered under the type, if any.
  std::optional<std::size_t> findType(std::type_index type) const noexcept {
    auto it = byType_.find(type);
    if (it == byType_.end()) return std::nullopt;
    return it->second;
  }
  /// The position of the entry registered under the tag, if any.
  std::optional<std::size_t> findTag(const std::string& tag) const noexcept {
    auto it = byTag_.find(tag);
    if (it == byTag_.end()) return std::nullopt;
    return it->second;
  }
  /// The entry at a position findType or findTag gave; may be empty. Throws
  /// std::out_of_range past the end.
  const std::shared_ptr<SerializerBase>& at(std::size_t position) const { return serializers_.at(position); }

  /// Every entry, in registration order.
  const Serializers& serializers() const noexcept { return serializers_; }
  /// The name of the software the registry was built for.
  const std::string& softwareName() const noexcept { return softwareName_; }
  /// The protocol names given to the builder, in order.
  const std::vector<std::string>& protocols() const noexcept { return protocols_; }

 private:
  std::string softwareName_;
  std::vector<std::string> protocols_;
  Serializers serializers_;
  std::unordered_map<std::type_index, std::size_t> byType_;
  std::unordered_map<std::string, std::size_t> byTag_;
};

/// Collects serializers and builds a Registry of them. Not synchronised: one thread
/// builds, then shares what build() returns.
///
/// Stand-in: this is the interface a deployment's real carrier common library provides.
class ORVELL_STANDINS_API RegistryBuilder {
 public:
  /// A builder with no entries for the named software.
  explicit RegistryBuilder(std::string softwareName = "orvell-standin");
  /// Adds a protocol name; returns this builder.
  RegistryBuilder& protocol(const std::string& name);
  /// Registers a serializer under its own type and tag (SerializerBase::type, tag). A tag
  /// names one type: an entry whose tag an entry of another type holds is refused, while a
  /// later entry of the same type and tag takes both keys over. One type may be registered
  /// under several tags (a renamed type reading its old tag): the type key goes to the
  /// latest, which is the tag written. Throws std::invalid_argument for an empty pointer,
  /// an empty tag, and a tag held by another type (naming the tag and both types).
  /// Returns this builder.
  RegistryBuilder& add(const std::shared_ptr<SerializerBase>& serializer);
  /// Registers an entry (possibly empty, or of an unexpected kind) under explicit keys; an
  /// empty tag registers no tag key. A tag held by an entry of another type is refused as
  /// by add. Returns this builder.
  RegistryBuilder& addUnder(std::type_index type, const std::string& tag,
                            const std::shared_ptr<SerializerBase>& serializer);
  /// A registry of the entries so far; the builder can go on and build again.
  std::shared_ptr<const Registry> build() const;

 private:
  std::string softwareName_;
  std::vector<std::string> protocols_;
  Registry::Serializers serializers_;
  std::unordered_map<std::type_index, std::size_t> byType_;
  std::unordered_map<std::string, std::size_t> byTag_;
  std::vector<std::type_index> entryTypes_;  // the type key of each entry, by position
};

}  // namespace orvell::zentari::common::serialization

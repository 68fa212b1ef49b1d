// STAND-IN: carrier common library (registry, serializer base, session type).
#include <ostream>
#include <stdexcept>

#include <boost/core/demangle.hpp>

#include "interfaces/common/registry.h"
#include "interfaces/common/serializer_base.h"
#include "interfaces/common/session_type.h"

namespace orvell::zentari::common {

serialization::SerializerBase::~SerializerBase() = default;

// Both maps hold positions into the serializer list, so the three must come from the same builder
// state.
serialization::Registry::Registry(std::string softwareName, std::vector<std::string> protocols, Serializers serializers,
                                  std::unordered_map<std::type_index, std::size_t> byType,
                                  std::unordered_map<std::string, std::size_t> byTag)
    : softwareName_(std::move(softwareName)),
      protocols_(std::move(protocols)),
      serializers_(std::move(serializers)),
      byType_(std::move(byType)),
      byTag_(std::move(byTag)) {}

serialization::RegistryBuilder::RegistryBuilder(std::string softwareName) : softwareName_(std::move(softwareName)) {}

serialization::RegistryBuilder& serialization::RegistryBuilder::protocol(const std::string& name) {
  protocols_.push_back(name);
  return *this;
}

serialization::RegistryBuilder& serialization::RegistryBuilder::add(const std::shared_ptr<SerializerBase>& serializer) {
  // Must come first, since the next check already calls through the pointer.
  if (!serializer) throw std::invalid_argument("RegistryBuilder::add: empty serializer");
  // addUnder accepts an empty tag but leaves it out of byTag_, so such a serializer could not be
  // found by tag.
  if (serializer->tag().empty()) {
    throw std::invalid_argument("RegistryBuilder::add: the serializer of " +
                                boost::core::demangle(serializer->type().name()) + " has an empty tag");
  }
  return addUnder(serializer->type(), serializer->tag(), serializer);
}

// Appends an entry and points both maps at it; earlier entries stay in the list. Adding type A
// under "a" twice fills positions 0 and 1, and both maps then give 1. Adding A under "b" next
// moves the type to 2, while "a" still gives 1.
serialization::RegistryBuilder& serialization::RegistryBuilder::addUnder(
    std::type_index type, const std::string& tag, const std::shared_ptr<SerializerBase>& serializer) {
  // A reader picks the serializer by tag alone: two types under one tag would hand one
  // type's bytes to the other's serializer without a word.
  if (const auto held = byTag_.find(tag); !tag.empty() && held != byTag_.end() && entryTypes_[held->second] != type) {
    // Thrown before anything is changed, so the builder keeps its earlier entries.
    throw std::invalid_argument("RegistryBuilder: tag \"" + tag + "\" is already registered for " +
                                boost::core::demangle(entryTypes_[held->second].name()) + ", refused for " +
                                boost::core::demangle(type.name()));
  }
  // The size before the push is the new entry's index. serializers_ and entryTypes_ must grow
  // together, because positions from byTag_ also index entryTypes_.
  const std::size_t position = serializers_.size();
  serializers_.push_back(serializer);
  entryTypes_.push_back(type);
  byType_.insert_or_assign(type, position);
  if (!tag.empty()) byTag_.insert_or_assign(tag, position);
  return *this;
}

// Passes copies of the builder's containers, so the builder can be used again and later additions
// do not reach a registry already built.
std::shared_ptr<const serialization::Registry> serialization::RegistryBuilder::build() const {
  return std::make_shared<const Registry>(softwareName_, protocols_, serializers_, byType_, byTag_);
}

std::ostream& session::operator<<(std::ostream& os, SessionType type) {
  switch (type) {
    case SessionType::Client: return os << "Client";
    case SessionType::Server: return os << "Server";
  }
  // A value with no name prints as its number. Without the cast, this operator would call itself
  // endlessly.
  return os << static_cast<std::int32_t>(type);
}

}  // namespace orvell::zentari::common

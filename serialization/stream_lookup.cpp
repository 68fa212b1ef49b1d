// Serializer lookup: a serializer is found only under the key it was registered with
// and only when it is of the kind asked for. The result shares ownership with the
// registry it was found in (which holds the entry), so it outlives a registry replaced
// meanwhile.
#include <optional>
#include <typeinfo>

#include "interfaces/carrier/transport_exception.h"
#include "serialization/report_categories.h"
#include "serialization/serialization_stream.h"

namespace orvell::msg_svc::serialization {

namespace {

using zentari::carrier::stream::Severity;
using zentari::carrier::stream::TransportException;
using Registry = zentari::common::serialization::Registry;

// The result shares ownership with the registry pointer it was found through, which
// holds the entry alive: a stream's snapshot has a control block of its own, so writers
// of different streams over one registry do not count references on a shared word.
template <class Kind>
std::shared_ptr<const Kind> matchAt(const std::shared_ptr<const Registry>& owner, std::optional<std::size_t> position) {
  if (!position) {
    return {};
  }
  const Registry& registry = *owner;
  const auto& entry = registry.at(*position);
  if (!entry) {
    return {};
  }
  const Kind* cast = dynamic_cast<const Kind*>(entry.get());
  if (cast == nullptr) {
    return {};
  }
  return std::shared_ptr<const Kind>(owner, cast);
}

// "Unknown message type: <key> for registry: <software><intro>" then one
// "\n    <protocol>, " per protocol.
std::string unknownMessageText(const Registry& registry, const std::string& key, const char* protocolsIntro) {
  std::string text = "Unknown message type: ";
  text += key;
  text += " for registry: ";
  text += registry.softwareName();
  text += protocolsIntro;
  for (const std::string& protocol : registry.protocols()) {
    text += "\n    ";
    text += protocol;
    text += ", ";
  }
  return text;
}

}  // namespace

std::shared_ptr<const SerializationStream::MessageSerializer> SerializationStream::privateLookupSerializer(
    const std::shared_ptr<const Registry>& registry, const boost::shared_ptr<const exchange::Message>& message) {
  // typeid of a dereferenced null polymorphic pointer throws std::bad_typeid.
  const exchange::Message* raw = message.get();
  const std::type_info& type = typeid(*raw);
  if (auto serializer = matchAt<MessageSerializer>(registry, registry->findType(std::type_index(type)))) {
    return serializer;
  }
  throw TransportException(unknownMessageText(*registry, type.name(), "\nInstalled protocols: "), Severity::Error,
                           category::missingWriteSerializer, 0);
}

std::shared_ptr<const SerializationStream::MessageSerializer> SerializationStream::privateLookupSerializer(
    const std::shared_ptr<const Registry>& registry, const std::string& tag) {
  if (auto serializer = matchAt<MessageSerializer>(registry, registry->findTag(tag))) {
    return serializer;
  }
  // The read-side text has no line break before the protocol list.
  throw TransportException(unknownMessageText(*registry, tag, "Installed protocols: "), Severity::Error,
                           category::missingReadSerializer, 0);
}

std::shared_ptr<const RoutingSerializer> SerializationStream::privateLookupRoutingSerializer(
    const std::shared_ptr<const Registry>& registry) {
  if (auto serializer = matchAt<RoutingSerializer>(registry, registry->findType(typeid(exchange::Routing)))) {
    return serializer;
  }
  throw TransportException("No serializer registered for Routing message component", Severity::Critical,
                           category::missingRoutingSerializer, 0);
}

}  // namespace orvell::msg_svc::serialization

/*
 * Fills a registry builder with the routing serializer and then the caller's list, and either
 * returns it for further additions or builds the registry at once.
 */
#include "testkit/registry_helpers.h"

#include "serialization/routing_serializer.h"

namespace orvell::msg_svc::testkit {

using zentari::common::serialization::Registry;
using zentari::common::serialization::RegistryBuilder;

RegistryBuilder registryBuilder(const std::string& softwareName, const Serializers& serializers) {
  RegistryBuilder builder(softwareName);
  // Added first, so a caller's entry of equal type and tag wins.
  builder.add(std::make_shared<serialization::RoutingSerializer>());
  for (const auto& serializer : serializers) builder.add(serializer);
  return builder;
}

std::shared_ptr<const Registry> makeRegistry(const std::string& softwareName, const Serializers& serializers) {
  return registryBuilder(softwareName, serializers).build();
}

}  // namespace orvell::msg_svc::testkit

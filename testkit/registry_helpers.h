// Test kit: registry helpers for tests without a fixture. Every registry a stream
// reads envelopes with needs the routing serializer; these helpers put it first and the
// given serializers after it, in order.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "interfaces/common/registry.h"
#include "interfaces/common/serializer_base.h"
#include "testkit/export.h"

namespace orvell::msg_svc::testkit {

/// The serializers a test registers, in order.
using Serializers = std::vector<std::shared_ptr<zentari::common::serialization::SerializerBase>>;

/// A builder holding the routing serializer and then `serializers`, under their own types
/// and tags, for a registry that needs more (protocols, entries under explicit keys). A
/// later entry with the same type or tag replaces the earlier one's key. Throws
/// std::invalid_argument for an empty serializer.
ORVELL_TESTKIT_API zentari::common::serialization::RegistryBuilder registryBuilder(const std::string& softwareName,
                                                                                   const Serializers& serializers = {});

/// The registry of registryBuilder(softwareName, serializers), built once: share it
/// between streams and threads, it is only read after. Throws as registryBuilder.
ORVELL_TESTKIT_API std::shared_ptr<const zentari::common::serialization::Registry> makeRegistry(
    const std::string& softwareName, const Serializers& serializers = {});

}  // namespace orvell::msg_svc::testkit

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
/// and tags, for a registry that needs more (protocols, entries under explicit keys). As
/// RegistryBuilder::add: a later entry of the same type and tag replaces the earlier one,
/// one type may have several tags, and a tag names one type. Throws std::invalid_argument
/// for an empty serializer, an empty tag, and a tag already held by a serializer of another
/// type (the text names the tag and both types).
ORVELL_TESTKIT_API zentari::common::serialization::RegistryBuilder registryBuilder(const std::string& softwareName,
                                                                                   const Serializers& serializers = {});

/// The registry of registryBuilder(softwareName, serializers), built once: share it
/// between streams and threads, it is only read after. Throws as registryBuilder.
ORVELL_TESTKIT_API std::shared_ptr<const zentari::common::serialization::Registry> makeRegistry(
    const std::string& softwareName, const Serializers& serializers = {});

}  // namespace orvell::msg_svc::testkit

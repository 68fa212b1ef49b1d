// Message deserialization: the root frame the carrier found names, by its tag, the
// serializer that rebuilds the application message from the wire message's frames.
#include <string>
#include <typeinfo>

#include "interfaces/carrier/frames.h"
#include "interfaces/carrier/transport_exception.h"
#include "serialization/detail/diagnostic_log.h"
#include "serialization/report_categories.h"
#include "serialization/serialization_stream.h"

namespace orvell::msg_svc::serialization {

namespace {
using zentari::carrier::stream::Severity;
using zentari::carrier::stream::TransportException;
}  // namespace

boost::shared_ptr<const exchange::Message> SerializationStream::privateDeserializeMessage(
    const std::shared_ptr<const Registry>& registry, const std::unique_ptr<MultiMessage>& message) {
  const detail::TraceScope trace(diagnosticLogger, __PRETTY_FUNCTION__, std::string());
  const std::string messageName = message->messageName;
  const unsigned long rootFrame = message->rootFrameIndex;
  if (rootFrame != 0) {
    const auto& frame = message->frames.at(rootFrame);
    const auto* tagged = dynamic_cast<const zentari::carrier::framing::TaggedFrame*>(frame.get());
    if (tagged == nullptr) {
      throw std::bad_cast();
    }
    const std::string tag = tagged->tag();
    return privateLookupSerializer(registry, tag)->deserialize(rootFrame, message, registry, context);
  }
  const std::string text = "Unable to find root message frame within " + messageName + " message read from the wire." +
                           " At least one frame in this message must be FrameType::ProtobufMsg or "
                           "FrameType::JsonMsg. Verify this in the message (de)serializer.";
  if (detail::severityEnabled(diagnosticLogger, detail::severityMissingRootFrame)) {
    detail::logRecord(diagnosticLogger, detail::severityMissingRootFrame, text);
  }
  throw TransportException(text, Severity::Error, category::missingRootFrame, 0);
}

}  // namespace orvell::msg_svc::serialization

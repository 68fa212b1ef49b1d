// RoutingSerializer: the reading side (document text back to a Routing, and taking the
// routing frame out of a received wire message).
#include <string>
#include <utility>

#include "interfaces/carrier/frames.h"
#include "json/parser.h"
#include "json/value.h"
#include "serialization/id_text.h"
#include "serialization/routing_serializer.h"

namespace orvell::msg_svc::serialization {

namespace framing = zentari::carrier::framing;
namespace message = zentari::carrier::message;
namespace common = zentari::common::serialization;

exchange::Routing RoutingSerializer::toRouting(const std::string& text) {
  json::Object document;
  json::parse_document(text, document);

  // Every required member is looked up before any is converted, so a missing member is
  // reported ahead of a member of the wrong kind.
  json::Value& id = document.at("id");
  json::Value& dstExchange = document.at("dstExchange");
  json::Value& dstQueue = document.at("dstQueue");
  json::Value& srcExchange = document.at("srcExchange");
  json::Value& srcQueue = document.at("srcQueue");

  const std::string& idText = id.get<std::string>();
  std::string& dstQueueText = dstQueue.get<std::string>();
  std::string& dstExchangeText = dstExchange.get<std::string>();
  std::string& srcQueueText = srcQueue.get<std::string>();
  std::string& srcExchangeText = srcExchange.get<std::string>();

  bool requestReply = false;
  const auto flag = document.find("requestReply");
  if (flag != document.end()) requestReply = flag->second.get<bool>();

  // The document is thrown away, so its strings can move into the addresses.
  return exchange::Routing(
      toID(idText), exchange::Address(std::move(srcExchangeText), std::move(srcQueueText)),
      exchange::Address(std::move(dstExchangeText), std::move(dstQueueText)), requestReply);
}

exchange::Routing RoutingSerializer::deserialize(
    unsigned long frameIndex, const std::unique_ptr<message::MultiMessage>& message,
    const std::shared_ptr<const common::Registry>& /*registry*/,
    const common::SerializationContext& /*context*/) const {
  // Owned from here on, so the frame is destroyed whether decoding returns or throws.
  const std::unique_ptr<framing::StringFrame> frame =
      message->moveFrame<framing::StringFrame>(frameIndex);
  return toRouting(frame->dataString());
}

}  // namespace orvell::msg_svc::serialization

// RoutingSerializer: the reading side (document text back to a Routing, and taking the
// routing frame out of a received wire message).
#include <cstring>
#include <stdexcept>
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

namespace {

// The members toRouting reads, found in one pass over the document instead of a lookup
// (with a key string built and compared several times) per member.
struct RoutingMembers {
  json::Value* id = nullptr;
  json::Value* dstExchange = nullptr;
  json::Value* dstQueue = nullptr;
  json::Value* srcExchange = nullptr;
  json::Value* srcQueue = nullptr;
  json::Value* requestReply = nullptr;
};

template <std::size_t N>
bool named(const std::string& key, const char (&name)[N]) noexcept {
  return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

RoutingMembers findMembers(json::Object& document) noexcept {
  RoutingMembers found;
  for (auto& [key, value] : document) {
    switch (key.size()) {
      case 2:
        if (named(key, "id")) found.id = &value;
        break;
      case 8:
        if (named(key, "dstQueue")) found.dstQueue = &value;
        else if (named(key, "srcQueue")) found.srcQueue = &value;
        break;
      case 11:
        if (named(key, "dstExchange")) found.dstExchange = &value;
        else if (named(key, "srcExchange")) found.srcExchange = &value;
        break;
      case 12:
        if (named(key, "requestReply")) found.requestReply = &value;
        break;
      default:
        break;
    }
  }
  return found;
}

// What std::map::at throws for a missing key.
json::Value& present(json::Value* member) {
  if (member == nullptr) throw std::out_of_range("map::at");
  return *member;
}

}  // namespace

exchange::Routing RoutingSerializer::toRouting(const std::string& text) {
  json::Object document;
  json::parse_document(text, document);
  const RoutingMembers members = findMembers(document);

  // Every required member is looked up before any is converted, so a missing member is
  // reported ahead of a member of the wrong kind.
  json::Value& id = present(members.id);
  json::Value& dstExchange = present(members.dstExchange);
  json::Value& dstQueue = present(members.dstQueue);
  json::Value& srcExchange = present(members.srcExchange);
  json::Value& srcQueue = present(members.srcQueue);

  const std::string& idText = id.get<std::string>();
  std::string& dstQueueText = dstQueue.get<std::string>();
  std::string& dstExchangeText = dstExchange.get<std::string>();
  std::string& srcQueueText = srcQueue.get<std::string>();
  std::string& srcExchangeText = srcExchange.get<std::string>();

  bool requestReply = false;
  if (members.requestReply != nullptr) requestReply = members.requestReply->get<bool>();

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

// RoutingSerializer: construction and the writing side (document text, routing frame).
// The reading side is routing_decoding.cpp.
#include "serialization/routing_serializer.h"

#include <cstddef>
#include <string>
#include <utility>

#include "interfaces/carrier/frames.h"
#include "interfaces/json/json_support.h"
#include "json/value.h"
#include "routing/document_members.h"
#include "serialization/id_text.h"

namespace orvell::msg_svc::serialization {

namespace framing = zentari::carrier::framing;
namespace message = zentari::carrier::message;
namespace common = zentari::common::serialization;
namespace member = routing::member;

const std::string RoutingSerializer::frameTag = "exchange::Routing";
const std::type_info& RoutingSerializer::componentType = typeid(exchange::Routing);

RoutingSerializer::RoutingSerializer()
    : common::SerializerBase(frameTag, typeid(exchange::Routing), common::SerializationContext(false, 0)) {}

RoutingSerializer::~RoutingSerializer() = default;

namespace {

// A routing document with its member map, made once per thread and per shape (with or
// without "requestReply") and refilled by every toJSON of that thread: the six map nodes,
// the holder and the key strings are the model's fixed cost, paid again on every call
// when the document is built anew. Refilling assigns the names into strings that keep
// their capacity, so a call allocates the returned text only (and a name longer than any
// before it on the thread). What serialize writes is the same text either way.
class RoutingDocument {
 public:
  explicit RoutingDocument(bool withRequestReply) : document_(json::Object()) {
    auto& members = document_.get<json::Object>();
    // Inserted in key order so that every insertion lands at the hint.
    dstExchange_ = &slot(members, member::dstExchange);
    dstQueue_ = &slot(members, member::dstQueue);
    id_ = &slot(members, member::id);
    if (withRequestReply) requestReply_ = &members.emplace_hint(members.end(), member::requestReply, false)->second;
    srcExchange_ = &slot(members, member::srcExchange);
    srcQueue_ = &slot(members, member::srcQueue);
  }

  RoutingDocument(const RoutingDocument&) = delete;  // the slots point into this one
  RoutingDocument& operator=(const RoutingDocument&) = delete;
  ~RoutingDocument() = default;

  std::string write(const exchange::Routing& routing) {
    const exchange::Address& source = routing.getSource();
    const exchange::Address& destination = routing.getDestination();
    dstExchange_->assign(destination.getExchangeName());
    dstQueue_->assign(destination.getQueueName());
    *id_ = serialization::toJSON(routing.getId());
    if (requestReply_ != nullptr) requestReply_->get<bool>() = routing.isRequestReply();
    srcExchange_->assign(source.getExchangeName());
    srcQueue_->assign(source.getQueueName());
    std::string text = json::serialize(document_);
    // A thread keeps no more than ordinary names' worth of buffers between calls.
    for (std::string* name : {dstExchange_, dstQueue_, id_, srcExchange_, srcQueue_}) {
      if (name->capacity() > kKeptCapacity) std::string().swap(*name);
    }
    return text;
  }

 private:
  static constexpr std::size_t kKeptCapacity = 256;

  static std::string& slot(json::Object& members, const char* name) {
    return members.emplace_hint(members.end(), name, std::string())->second.get<std::string>();
  }

  json::Value document_;
  std::string* dstExchange_;
  std::string* dstQueue_;
  std::string* id_;
  json::Value* requestReply_ = nullptr;
  std::string* srcExchange_;
  std::string* srcQueue_;
};

}  // namespace

std::string RoutingSerializer::toJSON(const exchange::Routing& routing, bool includeRequestReply) {
  const bool withRequestReply = includeRequestReply || routing.isRequestReply();
  // Nothing write calls comes back into toJSON, so a thread's document is never refilled
  // while it is being written.
  thread_local RoutingDocument withFlag(true);
  thread_local RoutingDocument withoutFlag(false);
  return (withRequestReply ? withFlag : withoutFlag).write(routing);
}

unsigned long RoutingSerializer::serialize(const exchange::Routing& routing, unsigned int streamId,
                                           unsigned long frameIndex,
                                           const std::shared_ptr<message::MessageStream>& stream,
                                           const std::shared_ptr<const common::Registry>& /*registry*/,
                                           const common::SerializationContext& context) const {
  const unsigned long messageID = context.getMessageID();
  std::unique_ptr<framing::Frame> frame = std::make_unique<framing::StringFrame>(
      framing::FrameType::Routing, streamId, std::string(), toJSON(routing, true), messageID, frameIndex);
  // The carrier empties the pointer when it takes the frame; otherwise it dies here.
  stream->writeFrame(frame);
  return frameIndex + 1;
}

}  // namespace orvell::msg_svc::serialization

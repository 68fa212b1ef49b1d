#include "testkit/text_message.h"

#include <ostream>
#include <typeinfo>
#include <utility>

#include <boost/make_shared.hpp>

namespace orvell::msg_svc::testkit {

using zentari::common::serialization::Registry;
using zentari::common::serialization::SerializationContext;

TextMessage::TextMessage(std::string body) : body_(std::move(body)) {}
TextMessage::~TextMessage() = default;

void TextMessage::toString(std::ostream& os, int) const { os << "TextMessage{" << body_ << '}'; }

const std::string TextMessageSerializer::textTag = "testkit::TextMessage";

TextMessageSerializer::TextMessageSerializer()
    : SerializerBase(textTag, typeid(TextMessage), SerializationContext(false, 0)) {}
TextMessageSerializer::~TextMessageSerializer() = default;

unsigned long TextMessageSerializer::serialize(const MessagePtr& message, unsigned int streamId,
                                               unsigned long frameIndex, const std::shared_ptr<MessageStream>& stream,
                                               const std::shared_ptr<const Registry>&,
                                               const SerializationContext& context) const {
  // The exact type, as the registry lookup found it: a derived message may carry more
  // than this frame would keep. Cheaper than a dynamic_cast on the benchmarked path.
  if (!message || typeid(*message) != typeid(TextMessage)) throw std::bad_cast();
  const auto& text = static_cast<const TextMessage&>(*message);
  std::unique_ptr<framing::Frame> frame = std::make_unique<framing::StringFrame>(
      framing::FrameType::JsonMsg, streamId, textTag, text.body(), context.getMessageID(), frameIndex);
  stream->writeFrame(frame);
  return frameIndex + 1;
}

MessagePtr TextMessageSerializer::deserialize(unsigned long frameIndex, const std::unique_ptr<MultiMessage>& message,
                                              const std::shared_ptr<const Registry>&,
                                              const SerializationContext&) const {
  return boost::make_shared<const TextMessage>(message->moveFrame<framing::StringFrame>(frameIndex)->dataString());
}

}  // namespace orvell::msg_svc::testkit

/*
 * Carries a text unchanged between message and payload: encoding copies the body, decoding moves
 * the received bytes into a new message, and the base class is given the tag and frame type at
 * construction.
 */
#include "testkit/text_message.h"

#include <ostream>
#include <utility>

#include <boost/make_shared.hpp>

namespace orvell::msg_svc::testkit {

TextMessage::TextMessage(std::string body) : body_(std::move(body)) {}
TextMessage::~TextMessage() = default;

void TextMessage::toString(std::ostream& os, int) const { os << "TextMessage{" << body_ << '}'; }

const std::string TextMessageSerializer::textTag = "testkit::TextMessage";

TextMessageSerializer::TextMessageSerializer() : PayloadSerializer(textTag, framing::FrameType::JsonMsg) {}
TextMessageSerializer::~TextMessageSerializer() = default;

// Copies, because the message is const and may have other holders.
std::string TextMessageSerializer::encode(const TextMessage& message) const { return message.body(); }

boost::shared_ptr<const TextMessage> TextMessageSerializer::decode(std::string&& bytes) const {
  return boost::make_shared<const TextMessage>(std::move(bytes));
}

}  // namespace orvell::msg_svc::testkit

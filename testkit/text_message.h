// Test kit: the smallest application message, one line of text, and its serializer. The
// message travels as one JsonMsg text frame tagged TextMessageSerializer::textTag whose
// payload is the text, so a wire dump shows it as written. Tests, the demo and the
// benchmarks share it; a user's own tests can use it as the known-good message next to
// their own serializers. The serializer is a PayloadSerializer, the shape most of a user's
// own serializers take.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "interfaces/exchange/message.h"
#include "serialization/payload_serializer.h"
#include "testkit/carrier.h"
#include "testkit/export.h"

namespace orvell::msg_svc::testkit {

/// How the serialization layer holds application messages.
using serialization::MessagePtr;
/// The serializer interface of application messages, as the stream looks it up.
using serialization::MessageSerializerAPI;

/// An application message that is one text. Immutable once made.
class ORVELL_TESTKIT_API TextMessage : public exchange::Message {
 public:
  /// A message carrying `body` (any bytes).
  explicit TextMessage(std::string body);
  ~TextMessage() override;
  /// The text, as given.
  const std::string& body() const noexcept { return body_; }
  /// Writes "TextMessage{<body>}"; `indent` is not used.
  void toString(std::ostream& os, int indent) const override;

 private:
  std::string body_;
};

/// TextMessage <-> one StringFrame of type JsonMsg tagged textTag, payload = body.
/// Registered under typeid(TextMessage) and textTag; stateless, so one instance serves
/// every stream and thread at once. serialize throws serialization::WrongMessageType (a
/// std::bad_cast) for a message that is not exactly a TextMessage (or is empty);
/// deserialize throws as Message::moveFrame (std::bad_cast when the slot holds no
/// StringFrame, std::out_of_range past the end).
class ORVELL_TESTKIT_API TextMessageSerializer : public serialization::PayloadSerializer<TextMessage> {
 public:
  static const std::string textTag;  ///< "testkit::TextMessage"

  /// A serializer with tag textTag for type TextMessage.
  TextMessageSerializer();
  ~TextMessageSerializer() override;

 protected:
  /// The body, as it is.
  std::string encode(const TextMessage& message) const override;
  /// A TextMessage whose body is `bytes`; never refuses.
  boost::shared_ptr<const TextMessage> decode(std::string&& bytes) const override;
};

}  // namespace orvell::msg_svc::testkit

// The authoring helper for the common serializer: an application message type that travels
// as one payload frame. A subclass says how a message becomes bytes and back (encode,
// decode); PayloadSerializer does the rest of what the stream expects of a serializer: the
// frame's header fields, the type check on write, taking the frame out of the wire message
// on read. makePayloadSerializer builds one from two callables. A message made of parts
// that other serializers write implements SerializerAPI itself instead.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "interfaces/carrier/frames.h"
#include "interfaces/common/serialization_context.h"
#include "interfaces/common/serializer_base.h"
#include "interfaces/exchange/message.h"
#include "serialization/export.h"
#include "serialization/serializer_api.h"

namespace orvell::msg_svc::serialization {

/// How the serialization layer holds application messages.
using MessagePtr = boost::shared_ptr<const exchange::Message>;
/// The serializer interface of application messages, as the stream looks it up.
using MessageSerializerAPI = SerializerAPI<exchange::Message, MessagePtr, MessagePtr>;

/// Thrown by a serializer given a message of another type than the one it was registered
/// for (or no message at all). A std::bad_cast, so code that catches that still does;
/// what() names both types, demangled.
class ORVELL_SERIALIZATION_API WrongMessageType : public std::bad_cast {
 public:
  /// The serializer for `expected` was given a message of type `given`; nullptr for no
  /// message.
  WrongMessageType(const std::type_info& expected, const std::type_info* given);
  ~WrongMessageType() override;
  ///@{
  /// Copies share the text.
  WrongMessageType(const WrongMessageType&) noexcept = default;
  WrongMessageType& operator=(const WrongMessageType&) noexcept = default;
  ///@}
  /// "serializer for <expected> given a message of type <given>" (or "given no message").
  const char* what() const noexcept override;

 private:
  // Shared so that copying the exception never throws.
  std::shared_ptr<const std::string> text_;
};

/// Checks that `frameType` is one a payload serializer may write (JsonMsg or ProtobufMsg,
/// the types the carriers take as a message's root frame) and returns it; throws
/// std::invalid_argument naming the type otherwise.
ORVELL_SERIALIZATION_API zentari::carrier::framing::FrameType checkedPayloadFrameType(
    zentari::carrier::framing::FrameType frameType);

/// Checks that `tag` is not empty and returns it; throws std::invalid_argument naming
/// `type` (the serializer's message type) otherwise: a reader finds a message's serializer
/// by its root frame's tag, so a serializer without one could write what nobody reads.
ORVELL_SERIALIZATION_API const std::string& checkedPayloadTag(const std::string& tag, const std::type_info& type);

/// A serializer for application messages of exactly type M (derived from
/// exchange::Message), written as one StringFrame of the given frame type, tagged with the
/// serializer's tag, whose payload is what encode returns.
///
/// A subclass implements encode and decode; both are const and, like every serializer,
/// called from any thread, several at once. Register an instance with RegistryBuilder::add
/// (or testkit::makeRegistry): it is found by typeid(M) on write and by its tag on read.
template <class M>
class ORVELL_SERIALIZATION_API PayloadSerializer : public zentari::common::serialization::SerializerBase,
                                                   public MessageSerializerAPI {
  static_assert(std::is_base_of_v<exchange::Message, M>, "PayloadSerializer<M>: M must derive from exchange::Message");

 public:
  /// A serializer with the given tag for type M, writing frames of frameType. Throws
  /// std::invalid_argument for an empty tag, and for a frame type other than JsonMsg or
  /// ProtobufMsg: a carrier takes only those as a message's root frame, so the reader
  /// would refuse anything else.
  explicit PayloadSerializer(const std::string& tag, zentari::carrier::framing::FrameType frameType =
                                                         zentari::carrier::framing::FrameType::JsonMsg)
      : SerializerBase(checkedPayloadTag(tag, typeid(M)), typeid(M),
                       zentari::common::serialization::SerializationContext(false, 0)),
        frameType_(checkedPayloadFrameType(frameType)) {}
  ~PayloadSerializer() override = default;

  /// The type of the frames this serializer writes.
  zentari::carrier::framing::FrameType frameType() const noexcept { return frameType_; }

  /// Writes the one payload frame at frameIndex (stream id streamId, message id
  /// context.getMessageID(), this serializer's tag and frame type) and returns
  /// frameIndex + 1. Throws WrongMessageType for a message that is not exactly an M (a
  /// derived type could carry more than encode keeps) or is empty; what encode or the
  /// stream throws passes through, and then no frame has been taken.
  unsigned long serialize(const MessagePtr& message, unsigned int streamId, unsigned long frameIndex,
                          const std::shared_ptr<zentari::carrier::message::MessageStream>& stream,
                          const std::shared_ptr<const zentari::common::serialization::Registry>& /*registry*/,
                          const zentari::common::serialization::SerializationContext& context) const override {
    if (!message || typeid(*message) != typeid(M)) {
      throw WrongMessageType(typeid(M), message ? &typeid(*message) : nullptr);
    }
    std::unique_ptr<zentari::carrier::framing::Frame> frame = std::make_unique<zentari::carrier::framing::StringFrame>(
        frameType_, streamId, tag(), encode(static_cast<const M&>(*message)), context.getMessageID(), frameIndex);
    stream->writeFrame(frame);
    return frameIndex + 1;
  }

  /// Takes the payload frame at frameIndex out of the message and returns what decode
  /// makes of its bytes. Throws as Message::moveFrame (std::bad_cast when that slot holds
  /// no StringFrame, std::out_of_range past the end), what decode throws, and
  /// std::runtime_error when decode returns no message. The stream reports each of these
  /// to the carrier as a failure of that one read (category readEnvelopeStdException or
  /// readMessageStdException, with what() as the text) and goes on with the next message.
  MessagePtr deserialize(unsigned long frameIndex,
                         const std::unique_ptr<zentari::carrier::message::MultiMessage>& message,
                         const std::shared_ptr<const zentari::common::serialization::Registry>& /*registry*/,
                         const zentari::common::serialization::SerializationContext& /*context*/) const override {
    const auto frame = message->moveFrame<zentari::carrier::framing::StringFrame>(frameIndex);
    // The frame is this call's alone now and goes away on return: its text can be moved
    // out instead of copied (the frame object itself is not const).
    boost::shared_ptr<const M> decoded = decode(std::move(const_cast<std::string&>(frame->dataString())));
    if (!decoded) throw std::runtime_error("serializer " + tag() + " decoded no message");
    return decoded;
  }

 protected:
  /// The payload bytes of `message`. Throw (a std::exception) to refuse it; the write then
  /// fails before anything of the message goes out.
  virtual std::string encode(const M& message) const = 0;
  /// The message the payload `bytes` encode (they are the caller's; move from them).
  /// Throw a std::exception whose what() says what is wrong with the bytes to refuse them.
  virtual boost::shared_ptr<const M> decode(std::string&& bytes) const = 0;

 private:
  zentari::carrier::framing::FrameType frameType_;
};

/// A PayloadSerializer<M> over two callables, for when a class of its own is more than the
/// type needs: `encode(const M&)` returns the payload as std::string, `decode(std::string&&)`
/// returns the message as boost::shared_ptr<const M> or as an M by value. Both are copied
/// into the serializer and called as its encode and decode (from any thread, concurrently).
template <class M, class Encode, class Decode>
class FunctionPayloadSerializer final : public PayloadSerializer<M> {
 public:
  /// See makePayloadSerializer.
  FunctionPayloadSerializer(const std::string& tag, zentari::carrier::framing::FrameType frameType, Encode encode,
                            Decode decode)
      : PayloadSerializer<M>(tag, frameType), encode_(std::move(encode)), decode_(std::move(decode)) {}

 protected:
  /// Calls the encode function.
  std::string encode(const M& message) const override { return encode_(message); }
  /// Calls the decode function; an M by value is put into a new shared message.
  boost::shared_ptr<const M> decode(std::string&& bytes) const override {
    using Result = std::invoke_result_t<const Decode&, std::string&&>;
    if constexpr (std::is_convertible_v<Result, boost::shared_ptr<const M>>) {
      return decode_(std::move(bytes));
    } else {
      static_assert(std::is_convertible_v<Result, M>,
                    "makePayloadSerializer: decode must return boost::shared_ptr<const M> or M");
      return boost::make_shared<const M>(decode_(std::move(bytes)));
    }
  }

 private:
  Encode encode_;
  Decode decode_;
};

/// A serializer for M with the given tag (not empty) and frame type (JsonMsg or
/// ProtobufMsg; std::invalid_argument otherwise) made of two callables; see FunctionPayloadSerializer. The result
/// goes straight to RegistryBuilder::add or testkit::makeRegistry.
template <class M, class Encode, class Decode>
std::shared_ptr<PayloadSerializer<M>> makePayloadSerializer(const std::string& tag,
                                                            zentari::carrier::framing::FrameType frameType,
                                                            Encode encode, Decode decode) {
  return std::make_shared<FunctionPayloadSerializer<M, Encode, Decode>>(tag, frameType, std::move(encode),
                                                                        std::move(decode));
}

}  // namespace orvell::msg_svc::serialization

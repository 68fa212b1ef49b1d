// The protobuf adapter's serializer: a generated protobuf message type T, wrapped as
// ProtobufMessage<T>, travels as one ProtobufMsg frame tagged with T's full name
// ("package.Type") whose payload is T's binary encoding. serializerFor<T>() is the one
// line that registers a type.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include <google/protobuf/descriptor.h>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "interfaces/carrier/frames.h"
#include "interfaces/common/serializer_base.h"
#include "protobuf/export.h"
#include "protobuf/protobuf_message.h"
#include "serialization/payload_serializer.h"

namespace orvell::msg_svc::protobuf {

/// Throws std::invalid_argument saying that `size` bytes do not parse as a `type`.
[[noreturn]] ORVELL_PROTOBUF_API void throwUnparsable(const google::protobuf::Descriptor& type, std::size_t size);
/// Throws std::invalid_argument saying that this `type` message cannot be encoded (a proto2
/// required field is missing, or it is over protobuf's 2 GiB limit); `missing` lists what
/// protobuf says is not set.
[[noreturn]] ORVELL_PROTOBUF_API void throwUnserializable(const google::protobuf::Descriptor& type,
                                                          const std::string& missing);

/// ProtobufMessage<T> <-> one ProtobufMsg StringFrame tagged T's full name (from its
/// descriptor, e.g. "shop.Order"), payload = T's binary encoding. Registered under
/// typeid(ProtobufMessage<T>) and that tag; stateless, so one instance serves every stream
/// and thread at once.
///
/// Decoding throws std::invalid_argument, naming the type, for bytes that do not parse as
/// a T; the stream reports that to the reader's carrier as the failure of that one message
/// and goes on with the next.
template <class T>
class ProtobufSerializer final : public serialization::PayloadSerializer<ProtobufMessage<T>> {
 public:
  /// A serializer tagged T's full name.
  ProtobufSerializer() : ProtobufSerializer(T::descriptor()->full_name()) {}
  /// A serializer tagged `tag` (not empty) instead: how a renamed type goes on reading the
  /// tag of its older name, registered before the serializer of its new one (see the page
  /// \ref evolving_message_types).
  explicit ProtobufSerializer(const std::string& tag)
      : serialization::PayloadSerializer<ProtobufMessage<T>>(tag, zentari::carrier::framing::FrameType::ProtobufMsg) {}

 protected:
  /// T's binary encoding; throws std::invalid_argument (throwUnserializable) when protobuf
  /// refuses to encode it.
  std::string encode(const ProtobufMessage<T>& message) const override {
    std::string bytes;
    if (!message.get().SerializeToString(&bytes)) {
      throwUnserializable(*T::descriptor(), message.get().InitializationErrorString());
    }
    return bytes;
  }
  /// The T the bytes encode; throws std::invalid_argument (throwUnparsable) when they do
  /// not parse.
  boost::shared_ptr<const ProtobufMessage<T>> decode(std::string&& bytes) const override {
    T value;
    if (!value.ParseFromString(bytes)) throwUnparsable(*T::descriptor(), bytes.size());
    return boost::make_shared<const ProtobufMessage<T>>(std::move(value));
  }
};

/// A new ProtobufSerializer<T>, typed for RegistryBuilder::add and testkit::makeRegistry:
/// `testkit::makeRegistry("shop", {protobuf::serializerFor<shop::Order>()})`.
template <class T>
std::shared_ptr<zentari::common::serialization::SerializerBase> serializerFor() {
  return std::make_shared<ProtobufSerializer<T>>();
}

/// A new ProtobufSerializer<T> tagged `tag`, for reading a tag T was known by before:
/// `builder.add(serializerFor<shop::Order>("shop.PurchaseOrder")).add(serializerFor<shop::Order>())`
/// reads both tags and writes the second.
template <class T>
std::shared_ptr<zentari::common::serialization::SerializerBase> serializerFor(const std::string& tag) {
  return std::make_shared<ProtobufSerializer<T>>(tag);
}

}  // namespace orvell::msg_svc::protobuf

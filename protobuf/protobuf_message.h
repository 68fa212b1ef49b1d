// The protobuf adapter's message wrapper: any generated protobuf message type T carried
// through the serialization layer as an application message (exchange::Message). The
// registry finds a message's serializer by its dynamic type, so each T gets a type of its
// own, ProtobufMessage<T>; ProtobufSerializer<T> (protobuf/protobuf_serializer.h) is its
// serializer.
#pragma once

#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

#include <google/protobuf/message.h>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "interfaces/exchange/message.h"
#include "protobuf/export.h"

namespace orvell::msg_svc::protobuf {

/// "<full name>{<the fields in protobuf's one-line text form>}", e.g.
/// `shop.Order{id: "A-1" lines { sku: "x" quantity: 2 }}`.
ORVELL_PROTOBUF_API std::string describe(const google::protobuf::Message& message);

/// An application message holding one protobuf message of generated type T. Immutable once
/// made, like every message the layer carries, so one instance may be read from any number
/// of threads.
template <class T>
class ProtobufMessage final : public exchange::Message {
  static_assert(std::is_base_of_v<google::protobuf::Message, T>,
                "ProtobufMessage<T>: T must be a generated protobuf message type");

 public:
  /// Holds `value` (moved in; protobuf's move is cheap).
  explicit ProtobufMessage(T value) : value_(std::move(value)) {}

  /// The protobuf message.
  const T& get() const noexcept { return value_; }
  ///@{
  /// Its fields, as T's own accessors (`order->id()`).
  const T& operator*() const noexcept { return value_; }
  const T* operator->() const noexcept { return &value_; }
  ///@}

  /// Writes describe(get()); `indent` is not used.
  void toString(std::ostream& os, int /*indent*/) const override { os << describe(value_); }

 private:
  T value_;
};

/// A new shared ProtobufMessage holding `value`, the form the stream writes
/// (`stream->writeEnvelope(exchange::Envelope(protobuf::wrap(order), routing))`).
template <class T>
boost::shared_ptr<const ProtobufMessage<std::decay_t<T>>> wrap(T&& value) {
  return boost::make_shared<const ProtobufMessage<std::decay_t<T>>>(std::forward<T>(value));
}

}  // namespace orvell::msg_svc::protobuf

// STAND-IN for the exchange library's identifier value (orvell::msg_svc::exchange).
#pragma once

namespace orvell::msg_svc::exchange {

/// The identifier of a routing: two signed 64-bit words. Its text form is
/// serialization/id_text.h's.
///
/// Stand-in: this is the interface a deployment's real exchange library provides.
struct IDType {
  /// The identifier 0/0.
  IDType() = default;
  /// The identifier first/second.
  IDType(long first, long second) : first(first), second(second) {}
  /// Equal when both words are.
  friend bool operator==(const IDType&, const IDType&) = default;

  long first = 0;   ///< the first word
  long second = 0;  ///< the second word
};

}  // namespace orvell::msg_svc::exchange

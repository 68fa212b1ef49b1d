// STAND-IN for the exchange library's identifier value (orvell::msg_svc::exchange).
#pragma once

namespace orvell::msg_svc::exchange {

struct IDType {
  IDType() = default;
  IDType(long first, long second) : first(first), second(second) {}
  friend bool operator==(const IDType&, const IDType&) = default;

  long first = 0;
  long second = 0;
};

}  // namespace orvell::msg_svc::exchange

// STAND-IN for the exchange library's address: an exchange name and a queue name.
#pragma once

#include <string>

namespace orvell::msg_svc::exchange {

/// One end of a routing: an exchange name and a queue name (either may be empty).
///
/// Stand-in: this is the interface a deployment's real exchange library provides.
class Address {
 public:
  ///@{
  /// An address of the exchange and queue names, copied or moved in.
  Address(const std::string& exchangeName, const std::string& queueName)
      : exchangeName_(exchangeName), queueName_(queueName) {}
  Address(std::string&& exchangeName, std::string&& queueName)
      : exchangeName_(std::move(exchangeName)), queueName_(std::move(queueName)) {}
  ///@}

  /// The exchange name.
  const std::string& getExchangeName() const noexcept { return exchangeName_; }
  /// The queue name.
  const std::string& getQueueName() const noexcept { return queueName_; }
  /// Equal when both names are.
  friend bool operator==(const Address&, const Address&) = default;

 private:
  std::string exchangeName_;
  std::string queueName_;
};

}  // namespace orvell::msg_svc::exchange

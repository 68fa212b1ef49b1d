// STAND-IN for the exchange library's address: an exchange name and a queue name.
#pragma once

#include <string>

namespace orvell::msg_svc::exchange {

class Address {
 public:
  Address(const std::string& exchangeName, const std::string& queueName)
      : exchangeName_(exchangeName), queueName_(queueName) {}
  Address(std::string&& exchangeName, std::string&& queueName)
      : exchangeName_(std::move(exchangeName)), queueName_(std::move(queueName)) {}

  const std::string& getExchangeName() const noexcept { return exchangeName_; }
  const std::string& getQueueName() const noexcept { return queueName_; }
  friend bool operator==(const Address&, const Address&) = default;

 private:
  std::string exchangeName_;
  std::string queueName_;
};

}  // namespace orvell::msg_svc::exchange

// The carrier streams the session demo runs on: the in-memory loopback pair (the default,
// both sides in this process), or AMQP carrier streams on a broker, for one side or both,
// so that a server process and client processes can hold one session between them.
//
// Names on the broker: the server consumes queue "orders" bound to exchange
// "orders-exchange"; each client process consumes a reply queue of its own (given by the
// caller) bound to exchange "demo-client", the client alias the server answers to.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "interfaces/carrier/message_stream.h"

namespace demo {

enum class Role { Client, Server, Both };

inline constexpr const char* kServerExchange = "orders-exchange";
inline constexpr const char* kServerQueue = "orders";
inline constexpr const char* kClientExchange = "demo-client";

class DemoCarrier {
 public:
  virtual ~DemoCarrier() = default;
  // Empty for a side this process does not run.
  virtual std::shared_ptr<orvell::zentari::carrier::message::MessageStream> client() = 0;
  virtual std::shared_ptr<orvell::zentari::carrier::message::MessageStream> server() = 0;
  // Gives in-flight deliveries a moment to arrive (a late duplicate shows up in it).
  virtual void drain(std::chrono::milliseconds most) = 0;
  virtual void terminate() = 0;
  // What the summary names as the carrier (never with a password).
  virtual std::string describe() const = 0;
};

// "memory" (Role::Both only) or an amqp:// URL. Throws std::invalid_argument for an
// unknown carrier or a role the in-memory carrier cannot run, and the AMQP carrier's
// TransportException when the broker cannot be reached.
std::unique_ptr<DemoCarrier> makeCarrier(const std::string& carrier, Role role, const std::string& replyQueue);

}  // namespace demo

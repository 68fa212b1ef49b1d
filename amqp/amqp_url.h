// The parts of an AMQP URL the connection needs, and the form of the URL that may be
// shown to people: every text this library writes uses redactUrl, never the URL itself.
#pragma once

#include <cstdint>
#include <string>

#include "amqp/export.h"

namespace orvell::msg_svc::amqp {

struct ORVELL_AMQP_API AmqpAddress {
  std::string host;
  std::uint16_t port = 5672;
  std::string user;
  std::string password;
  std::string vhost;
};

// Throws std::invalid_argument (with the redacted URL in its text) for a URL that is not
// amqp://user:password@host[:port][/vhost] (credentials are required).
ORVELL_AMQP_API AmqpAddress parseUrl(const std::string& url);

// The URL with the password (between the user's ':' and '@') replaced by "***".
ORVELL_AMQP_API std::string redactUrl(const std::string& url);

}  // namespace orvell::msg_svc::amqp

// The parts of an AMQP URL the connection needs, and the form of the URL that may be
// shown to people: every text this library writes uses redactUrl, never the URL itself.
#pragma once

#include <cstdint>
#include <string>

#include "amqp/export.h"

namespace orvell::msg_svc::amqp {

/// Where and as whom a connection logs in: the parts of an AMQP URL, percent escapes
/// decoded. Holds the password in the clear: never print it; print redactUrl(url).
struct ORVELL_AMQP_API AmqpAddress {
  std::string host;           ///< host name or address
  std::uint16_t port = 5672;  ///< TCP port (5672 when the URL names none)
  std::string user;           ///< user name
  std::string password;       ///< password (secret)
  std::string vhost;          ///< virtual host ("/" when the URL names none)
};

/// The parts of `url`. Throws std::invalid_argument (with the redacted URL in its text)
/// for a URL that is not `amqp://user:password@host[:port][/vhost]`: credentials are
/// required, so that the client library never falls back to its built-in guest login.
ORVELL_AMQP_API AmqpAddress parseUrl(const std::string& url);

/// `url` with the password (between the user's ':' and the last '@') replaced by "***",
/// malformed URLs included; a URL without a password comes back unchanged. Does not throw
/// beyond std::bad_alloc.
ORVELL_AMQP_API std::string redactUrl(const std::string& url);

}  // namespace orvell::msg_svc::amqp

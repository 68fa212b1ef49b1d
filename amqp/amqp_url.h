// The parts of an AMQP URL the connection needs, and the form of the URL that may be
// shown to people: every text this library writes uses redactUrl, never the URL itself.
#pragma once

#include <cstdint>
#include <string>

#include "amqp/amqp_tls_options.h"
#include "amqp/export.h"

namespace orvell::msg_svc::amqp {

/// Where and as whom a connection logs in: the parts of an AMQP URL, percent escapes
/// decoded. Holds the password in the clear: never print it; print redactUrl(url).
struct ORVELL_AMQP_API AmqpAddress {
  std::string host;           ///< host name or address
  std::uint16_t port = 5672;  ///< TCP port (5672 when the URL names none, 5671 for amqps://)
  std::string user;           ///< user name (empty with AuthMechanism::External)
  std::string password;       ///< password (secret; empty with AuthMechanism::External)
  std::string vhost;          ///< virtual host ("/" when the URL names none)
  bool tls = false;           ///< an `amqps://` URL: the connection runs over TLS
  AmqpTlsOptions tlsOptions;  ///< with tls: the settings, the URL's query over the defaults

  /// True for a plain (not TLS) connection that sends a password to a host other than
  /// this machine's loopback (127.0.0.0/8, ::1, localhost): anyone on the path can read it.
  bool passwordInTheClear() const;
};

/// The parts of `url`, with `tls` as the TLS settings an `amqps://` URL's query does not
/// name. Throws std::invalid_argument (with the redacted URL in its text) for a URL that
/// is not `amqp://user:password@host[:port][/vhost]` or
/// `amqps://user:password@host[:port][/vhost][?parameters]` (the parameters of
/// AmqpTlsOptions, each at most once; user and password may be left out with
/// `auth_mechanism=external`): credentials are required, so that the client library never
/// falls back to its built-in guest login. A plain `amqp://` URL takes no query, and is
/// refused when `tls` holds any setting (which it would silently not use).
ORVELL_AMQP_API AmqpAddress parseUrl(const std::string& url, const AmqpTlsOptions& tls = {});

/// `url` with the password (between the user's ':' and the last '@') replaced by "***",
/// and the value of any query parameter other than the known TLS settings as well,
/// malformed URLs included; a URL without either comes back unchanged. Does not throw
/// beyond std::bad_alloc.
ORVELL_AMQP_API std::string redactUrl(const std::string& url);

}  // namespace orvell::msg_svc::amqp

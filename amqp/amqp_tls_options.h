// TLS settings of a connection to the broker (an `amqps://` URL): the files that prove who
// the broker is and who the client is, how the broker's certificate is checked, and how
// the client logs in. The same settings come as query parameters of an `amqps://` URL
// (`cacertfile`, `certfile`, `keyfile`, `verify`, `server_name_indication`,
// `auth_mechanism`), which take precedence over AmqpOptions::tls for that URL.
#pragma once

#include <string>

#include "amqp/export.h"

namespace orvell::msg_svc::amqp {

/// How the broker's certificate is checked (`verify` query parameter).
enum class TlsVerify {
  /// `verify_peer` (the default): the broker's certificate chain must lead to a trusted
  /// authority (`cacertfile`, or the system's store when none is given), be within its
  /// dates, and hold the URL's host (a DNS name, or an IP address as written in the URL)
  /// or `server_name_indication` when that is given.
  VerifyPeer,
  /// `verify_none`: the connection is encrypted but the broker is not checked, so anyone on
  /// the path can pose as it and read the password. Only ever used when named.
  VerifyNone,
};

/// How the client logs in (`auth_mechanism` query parameter).
enum class AuthMechanism {
  /// `plain`: user name and password of the URL (sent inside the TLS connection).
  Plain,
  /// `external`: the client's certificate is the login (the broker's
  /// rabbitmq_auth_mechanism_ssl plugin takes the user name from it); needs `certfile`
  /// and `keyfile`, and the URL needs no user or password.
  External,
};

/// TLS settings for the `amqps://` URLs of a stream (see the top of this header).
struct ORVELL_AMQP_API AmqpTlsOptions {
  /// PEM file of the authorities the broker's certificate must lead to; empty: the
  /// system's trusted authorities.
  std::string cacertfile;
  /// PEM file of the client's own certificate (presented to the broker); with keyfile.
  std::string certfile;
  /// PEM file of the private key of certfile (unencrypted); with certfile.
  std::string keyfile;
  /// How the broker's certificate is checked.
  TlsVerify verify = TlsVerify::VerifyPeer;
  /// The name sent to the broker in the handshake and checked in its certificate in place
  /// of the URL's host; empty: the URL's host.
  std::string serverNameIndication;
  /// How the client logs in.
  AuthMechanism authMechanism = AuthMechanism::Plain;

  /// True when every setting is its default (nothing was set).
  bool empty() const noexcept {
    return cacertfile.empty() && certfile.empty() && keyfile.empty() && verify == TlsVerify::VerifyPeer &&
           serverNameIndication.empty() && authMechanism == AuthMechanism::Plain;
  }
};

}  // namespace orvell::msg_svc::amqp

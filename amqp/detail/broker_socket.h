// The socket of a connection to the broker, plain TCP or TLS (an amqps:// URL), opened on
// the client library's connection state within a timeout. For TLS it sets what the
// client library leaves open: TLS 1.2 at least, the broker's certificate chain and name
// checked by OpenSSL itself (IP addresses included), the client's certificate, the
// system's authorities when no CA file is given. Every TLS failure throws a
// ConnectionError with the cause of its own category (amqp_categories.h), so that the user
// is sent to the right fault: which file, which check, which side speaks what.
#pragma once

#include <string>

#include "amqp/amqp_url.h"
#include "amqp/detail/broker_connection.h"

struct amqp_connection_state_t_;
struct timeval;

namespace orvell::msg_svc::amqp::detail {

// Opens the socket of `address` (plain or TLS) on `state`, the TLS handshake included,
// within `timeout`. Throws ConnectionError (Cause::Unreachable) when nothing answers at
// the address, and with the TLS causes for every TLS failure.
void openBrokerSocket(amqp_connection_state_t_* state, const AmqpAddress& address, const timeval& timeout);

// Called when a plain connection's login found no AMQP server on the port (nothing came
// back to the protocol header): throws ConnectionError (PlainToTlsPort) when the port
// completes a TLS handshake, and returns otherwise. The probe checks no certificate and
// sends nothing but the handshake.
void refuseIfTlsPort(const AmqpAddress& address, const timeval& timeout);

}  // namespace orvell::msg_svc::amqp::detail

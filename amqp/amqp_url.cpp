// AMQP URL parsing (rabbitmq-c's parser, which also decodes percent escapes) and redaction.
#include "amqp/amqp_url.h"

#include <amqp.h>

#include <stdexcept>
#include <vector>

namespace orvell::msg_svc::amqp {

AmqpAddress parseUrl(const std::string& url) {
  // The parser writes into its buffer and points into it.
  std::vector<char> buffer(url.begin(), url.end());
  buffer.push_back('\0');
  amqp_connection_info info;
  amqp_default_connection_info(&info);
  // Without user and password in the URL the client library would log in as its built-in
  // guest account; this carrier logs in only with credentials it was given.
  const std::size_t at = url.find('@');
  if (url.rfind("amqp://", 0) != 0 || at == std::string::npos || url.find(':', 7) > at ||
      amqp_parse_url(buffer.data(), &info) != AMQP_STATUS_OK || info.port <= 0 || info.port > 65535) {
    throw std::invalid_argument("AmqpCarrier: not an amqp:// URL: " + redactUrl(url));
  }
  AmqpAddress address;
  address.host = info.host;
  address.port = static_cast<std::uint16_t>(info.port);
  address.user = info.user;
  address.password = info.password;
  address.vhost = info.vhost;
  return address;
}

std::string redactUrl(const std::string& url) {
  const std::size_t scheme = url.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  // The credentials end at the authority's last '@' (a raw '@' in a password is masked too).
  const std::size_t slash = url.find('/', start);
  const std::size_t at = url.rfind('@', slash == std::string::npos ? std::string::npos : slash);
  if (at == std::string::npos || at < start) return url;
  const std::size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace orvell::msg_svc::amqp

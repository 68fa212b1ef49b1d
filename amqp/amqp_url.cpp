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
  // The client library's parser leaves its default host in place for an empty one, so a
  // URL that names no host would connect to this machine.
  const bool noHost = at == std::string::npos || at + 1 >= url.size() || url[at + 1] == '/' || url[at + 1] == ':';
  if (url.rfind("amqp://", 0) != 0 || at == std::string::npos || noHost || url.find(':', 7) > at ||
      amqp_parse_url(buffer.data(), &info) != AMQP_STATUS_OK || info.port <= 0 || info.port > 65535 ||
      info.host == nullptr || *info.host == '\0') {
    throw std::invalid_argument("amqp::parseUrl: not an amqp:// URL: " + redactUrl(url));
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
  // Also shown for URLs that are malformed: a missing "://" or a raw '/' or '@' in the
  // password must not uncover it, so the credentials run from the first ':' after the
  // scheme to the last '@' anywhere (masking too much is harmless, too little is not).
  std::size_t start = url.find("://");
  if (start != std::string::npos) {
    start += 3;
  } else if ((start = url.find("//")) != std::string::npos) {
    start += 2;
  } else {
    start = 0;
  }
  const std::size_t at = url.rfind('@');
  if (at == std::string::npos || at < start) return url;
  const std::size_t colon = url.find(':', start);
  if (colon == std::string::npos || colon > at) return url;
  return url.substr(0, colon + 1) + "***" + url.substr(at);
}

}  // namespace orvell::msg_svc::amqp

// AMQP URL parsing (Boost.URL, which also decodes percent escapes) and redaction.
#include "amqp/amqp_url.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <system_error>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace orvell::msg_svc::amqp {

AmqpAddress parseUrl(const std::string& url) {
  const auto parsed = boost::urls::parse_uri(url);
  const auto refuse = [&url] { return std::invalid_argument("amqp::parseUrl: not an amqp:// URL: " + redactUrl(url)); };
  if (!parsed) throw refuse();
  const boost::urls::url_view& view = *parsed;
  // Without user and password in the URL a client library would log in as its built-in
  // guest account; this carrier logs in only with credentials it was given. A URL that
  // names no host would connect to this machine.
  if (view.scheme() != "amqp" || !view.has_authority() || !view.has_password() || view.encoded_host_address().empty() ||
      view.has_query() || view.has_fragment()) {
    throw refuse();
  }
  AmqpAddress address;
  if (view.has_port()) {
    // port_number() does not tell a port past 65535 from a valid one.
    const auto digits = view.port();
    unsigned long port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (error != std::errc() || end != digits.data() + digits.size() || port == 0 || port > 65535) throw refuse();
    address.port = static_cast<std::uint16_t>(port);
  }
  // The virtual host is the one path segment, decoded ("%2f" is a '/' in its name); a URL
  // without a path names the default virtual host "/".
  address.vhost = "/";
  const auto path = view.encoded_path();
  if (!path.empty()) {
    if (path.front() != '/' || path.find('/', 1) != boost::core::string_view::npos) throw refuse();
    address.vhost = view.path().substr(1);
  }
  address.host = view.host_address();
  address.user = view.user();
  address.password = view.password();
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

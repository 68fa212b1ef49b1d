// AMQP URL parsing (Boost.URL, which also decodes percent escapes), the TLS settings of
// an amqps:// URL's query, and redaction.
#include "amqp/amqp_url.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <boost/url/params_view.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace orvell::msg_svc::amqp {

namespace {

// The query parameters of an amqps:// URL; their values are file names and modes, never
// secrets, so redactUrl shows them.
constexpr std::array<std::string_view, 6> kTlsParameters = {
    "cacertfile", "certfile", "keyfile", "verify", "server_name_indication", "auth_mechanism"};

bool knownParameter(std::string_view name) {
  for (std::string_view known : kTlsParameters) {
    if (known == name) return true;
  }
  return false;
}

// Sets the one setting `name` names; a text naming the fault, or empty.
std::string applyParameter(AmqpTlsOptions& tls, const std::string& name, const std::string& value) {
  if (name == "cacertfile") {
    tls.cacertfile = value;
  } else if (name == "certfile") {
    tls.certfile = value;
  } else if (name == "keyfile") {
    tls.keyfile = value;
  } else if (name == "server_name_indication") {
    tls.serverNameIndication = value;
  } else if (name == "verify") {
    if (value == "verify_peer") {
      tls.verify = TlsVerify::VerifyPeer;
    } else if (value == "verify_none") {
      tls.verify = TlsVerify::VerifyNone;
    } else {
      return "verify is verify_peer or verify_none, not '" + value + "'";
    }
  } else if (name == "auth_mechanism") {
    if (value == "plain" || value == "PLAIN") {
      tls.authMechanism = AuthMechanism::Plain;
    } else if (value == "external" || value == "EXTERNAL") {
      tls.authMechanism = AuthMechanism::External;
    } else {
      return "auth_mechanism is plain or external, not '" + value + "'";
    }
  } else {
    return "unknown parameter '" + name + "'";
  }
  if (value.empty()) return "parameter " + name + " without a value";
  return {};
}

// What is wrong with the settings as a whole; empty when nothing is.
std::string checkTls(const AmqpTlsOptions& tls) {
  if (tls.certfile.empty() != tls.keyfile.empty()) {
    return tls.certfile.empty() ? "keyfile without certfile" : "certfile without keyfile";
  }
  if (tls.authMechanism == AuthMechanism::External && tls.certfile.empty()) {
    return "auth_mechanism=external needs certfile and keyfile (the certificate is the login)";
  }
  return {};
}

}  // namespace

bool AmqpAddress::passwordInTheClear() const {
  if (tls || password.empty()) return false;
  const bool loopback = host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
  return !loopback;
}

AmqpAddress parseUrl(const std::string& url, const AmqpTlsOptions& tls) {
  const auto refuse = [&url](const std::string& why = {}) {
    return std::invalid_argument("amqp::parseUrl: not an amqp:// or amqps:// URL: " + redactUrl(url) +
                                 (why.empty() ? "" : " (" + why + ")"));
  };
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) throw refuse();
  const boost::urls::url_view& view = *parsed;
  AmqpAddress address;
  if (view.scheme() == "amqps") {
    address.tls = true;
    address.port = 5671;
    address.tlsOptions = tls;
  } else if (view.scheme() != "amqp") {
    throw refuse();
  }
  if (view.has_query()) {
    if (!address.tls) throw refuse("TLS settings in the query of a plain amqp:// URL: use amqps://");
    std::array<bool, kTlsParameters.size()> seen{};
    for (const auto param : view.params()) {
      const std::string name = param.key;
      for (std::size_t i = 0; i < kTlsParameters.size(); ++i) {
        if (kTlsParameters[i] != name) continue;
        if (seen[i]) throw refuse("parameter " + name + " given twice");
        seen[i] = true;
      }
      const std::string fault = applyParameter(address.tlsOptions, name, param.has_value ? param.value : "");
      if (!fault.empty()) throw refuse(fault);
    }
  } else if (!address.tls && !tls.empty()) {
    throw refuse("TLS settings given for a plain amqp:// URL: use amqps://");
  }
  if (address.tls) {
    const std::string fault = checkTls(address.tlsOptions);
    if (!fault.empty()) throw refuse(fault);
  }
  // Without user and password in the URL a client library would log in as its built-in
  // guest account; this carrier logs in only with credentials it was given (or with the
  // client's certificate). A URL that names no host would connect to this machine.
  const bool external = address.tls && address.tlsOptions.authMechanism == AuthMechanism::External;
  if (!view.has_authority() || (!external && !view.has_password()) || view.encoded_host_address().empty() ||
      view.has_fragment()) {
    throw refuse();
  }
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
  // The certificate is the login: a user name or password of the URL would not be used.
  if (!external) {
    address.user = view.user();
    address.password = view.password();
  }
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
  std::string shown = url;
  const std::size_t at = url.rfind('@');
  const std::size_t colon = url.find(':', start);
  if (at != std::string::npos && at >= start && colon != std::string::npos && colon < at) {
    shown = url.substr(0, colon + 1) + "***" + url.substr(at);
    start = colon + 4;
  }
  // The query after the credentials: a parameter this library does not know may be
  // someone's secret, so only the known TLS settings keep their values.
  const std::size_t query = shown.find('?', start);
  if (query == std::string::npos) return shown;
  std::string out = shown.substr(0, query + 1);
  std::size_t pos = query + 1;
  while (pos <= shown.size()) {
    std::size_t end = shown.find_first_of("&#", pos);
    if (end == std::string::npos) end = shown.size();
    const std::string_view param(shown.data() + pos, end - pos);
    const std::size_t equals = param.find('=');
    if (equals != std::string_view::npos && !knownParameter(param.substr(0, equals))) {
      out.append(param.substr(0, equals + 1)).append("***");
    } else if (equals == std::string_view::npos && !param.empty() && !knownParameter(param)) {
      out.append("***");
    } else {
      out.append(param);
    }
    if (end == shown.size()) break;
    if (shown[end] == '#') {
      out.append(shown.substr(end));
      break;
    }
    out.push_back('&');
    pos = end + 1;
  }
  return out;
}

}  // namespace orvell::msg_svc::amqp

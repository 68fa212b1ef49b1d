// Grouping and printing of the carrier's reports in the session demo's summary.
#include "examples/demo_summary.h"

#include "amqp/amqp_categories.h"
#include "interfaces/carrier/transport_exception.h"

namespace demo {

namespace category = orvell::msg_svc::amqp::category;

namespace {

bool oneOf(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* candidate : names) {
    if (name == candidate) return true;
  }
  return false;
}

}  // namespace

std::string connectFailureText(const std::exception& error) {
  const auto* transport = dynamic_cast<const orvell::zentari::carrier::stream::TransportException*>(&error);
  if (transport == nullptr) return error.what();
  const std::string& cause = transport->category();
  std::string lead;
  if (cause == category::malformedUrl) {
    lead = "malformed URL, expected amqp://user:password@host[:port][/vhost] or amqps://...?cacertfile=FILE";
  } else if (cause == category::brokerUnreachable) {
    lead = "broker unreachable, is a broker listening at that host and port?";
  } else if (cause == category::loginRefused) {
    lead = "login refused, check the user name and password";
  } else if (cause == category::noVirtualHost) {
    lead = "no virtual host of that name for this user, check the part after the last '/'";
  } else if (cause == category::tlsUntrusted) {
    lead = "TLS: the broker's certificate is not signed by an authority of cacertfile";
  } else if (cause == category::tlsNameMismatch) {
    lead = "TLS: the broker's certificate is not for the host in the URL";
  } else if (cause == category::tlsExpired) {
    lead = "TLS: the broker's certificate has expired (or is not yet valid)";
  } else if (cause == category::tlsFileUnusable) {
    lead = "TLS: a certificate or key file cannot be used";
  } else if (cause == category::tlsKeyMismatch) {
    lead = "TLS: keyfile is not the key of certfile";
  } else if (cause == category::plainToTlsPort) {
    lead = "plain amqp:// to a TLS port, use amqps://";
  } else if (cause == category::tlsToPlainPort) {
    lead = "amqps:// to a plain AMQP port, use the broker's TLS port";
  } else if (cause == category::tlsHandshakeFailed) {
    lead = "TLS handshake failed";
  } else {
    lead = "the broker cannot be used";
  }
  return lead + " (" + error.what() + ")";
}

ReportGroups groupReports(const CarrierTally& tally) {
  ReportGroups groups;
  for (const auto& [name, count] : tally.reports) {
    groups.lines.push_back(name + ": " + std::to_string(count));
    if (oneOf(name, {category::writeQueueFull, category::noDestination, category::noRootFrame, category::terminated,
                     category::frameOutsideMessage})) {
      groups.dropped += count;
    } else if (name == category::unroutable) {
      groups.refused += count;
    } else if (name == category::connectionLost) {
      groups.unconfirmed += count - tally.connectionLossesWithoutMessage;
    } else if (oneOf(name, {category::nacked, category::channelClosed})) {
      groups.unconfirmed += count;
    } else if (name == category::resent) {
      groups.resent += count;
    } else {
      groups.other += count;
    }
  }
  return groups;
}

void printReports(std::ostream& out, const CarrierTally& tally, const ReportGroups& groups) {
  out << "  connection losses     " << tally.reconnections << " recovered";
  if (groups.unconfirmed > 0) out << ", " << groups.unconfirmed << " messages unconfirmed (may still have arrived)";
  if (groups.resent > 0) out << ", " << groups.resent << " messages sent again for want of a confirm";
  out << '\n';
  for (const std::string& line : groups.lines) out << "  report                " << line << '\n';
}

}  // namespace demo

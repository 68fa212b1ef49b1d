// The session demo's command line (see demo_options.h).
#include "examples/demo_options.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace demo {

namespace {

// A broker node's URL, plain or TLS (the carrier checks the rest).
bool brokerUrl(const std::string& url) { return url.rfind("amqp://", 0) == 0 || url.rfind("amqps://", 0) == 0; }

// The value after flag argv[i]; moves i onto it.
std::string valueOf(int argc, const char* const* argv, int& i) {
  const std::string flag = argv[i];
  if (i + 1 >= argc) throw UsageError(flag + " needs a value");
  return argv[++i];
}

long numberOf(const std::string& flag, const std::string& text, long minimum, long maximum) {
  errno = 0;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno == ERANGE) {
    throw UsageError(flag + ": '" + text + "' is not a whole number");
  }
  if (value < minimum || value > maximum) {
    throw UsageError(flag + ": " + text + " is out of range (" + std::to_string(minimum) + " to " +
                     std::to_string(maximum) + ")");
  }
  return value;
}

Role roleOf(const std::string& text) {
  if (text == "both") return Role::Both;
  if (text == "client") return Role::Client;
  if (text == "server") return Role::Server;
  throw UsageError("--role: '" + text + "' is not one of both, client, server");
}

QueueType queueTypeOf(const std::string& text) {
  if (text == "classic") return QueueType::Classic;
  if (text == "quorum") return QueueType::Quorum;
  throw UsageError("--queue-type: '" + text + "' is not one of classic, quorum");
}

// The URLs of the file, one per line; blank lines and lines starting with '#' are left
// out. A URL itself is never put into an error: it holds the password.
std::vector<std::string> urlsFromFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw UsageError("--carrier-file: cannot read " + path);
  std::vector<std::string> urls;
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos || line[first] == '#') continue;
    const std::size_t last = line.find_last_not_of(" \t\r");
    std::string url = line.substr(first, last - first + 1);
    if (!brokerUrl(url)) {
      throw UsageError("--carrier-file: line " + std::to_string(number) + " of " + path +
                       " is not an amqp:// or amqps:// URL");
    }
    urls.push_back(std::move(url));
  }
  if (urls.empty()) throw UsageError("--carrier-file: " + path + " holds no URL");
  return urls;
}

void checkCarrier(Options& options, bool memoryGiven) {
  if (memoryGiven && !options.nodes.empty()) throw UsageError("--carrier: memory and broker URLs do not go together");
  if (!options.nodes.empty()) options.carrier = options.nodes.front();
  const bool memory = options.nodes.empty();
  if (memory && options.role != Role::Both) {
    throw UsageError("--role: client and server run only on a broker (--carrier amqp://... or --carrier-file)");
  }
  if (memory && (options.settings.durable || options.settings.queueType != QueueType::Classic ||
                 !options.settings.handledKeys.empty())) {
    const char* flag = options.settings.durable                           ? "--durable"
                       : options.settings.queueType != QueueType::Classic ? "--queue-type"
                                                                          : "--handled-keys";
    throw UsageError(std::string(flag) +
                     ": the in-memory carrier keeps nothing; give a broker with --carrier or --carrier-file");
  }
  if (options.resends > 0 && options.deadline.count() == 0) {
    throw UsageError("--resend: requests are sent again only after a deadline; give --deadline MS too");
  }
}

}  // namespace

std::string usage(const std::string& program) {
  std::ostringstream out;
  out << "usage: " << program << " [options]\n"
      << "A client and a server stream exchanging request-reply envelopes, in one process over the\n"
      << "in-memory carrier, or over an AMQP broker, one side per process or both.\n\n"
      << "  --threads N          client sender threads (1 to 256, default 4)\n"
      << "  --envelopes N        requests in all, across the threads (default 4000); a server\n"
      << "                       alone stops once it has received this many\n"
      << "  --window N           requests one sender thread may have unanswered before it waits\n"
      << "                       (default 1024); the round trip includes the wait behind them,\n"
      << "                       --window 1 measures an unloaded round trip\n"
      << "  --carrier C          memory (default), amqp://user:password@host:port/vhost, or over TLS\n"
      << "                       amqps://user:password@host:port/vhost?cacertfile=FILE; given\n"
      << "                       more than once, the nodes of a cluster, tried in that order (and\n"
      << "                       the next one after a lost connection)\n"
      << "  --carrier-file FILE  amqp:// or amqps:// URLs from FILE, one per line, blank lines and lines\n"
      << "                       starting with # left out (keeps the passwords out of the process\n"
      << "                       list); with --carrier, the nodes in the order of the flags\n"
      << "  --role R             both (default), client or server (client and server need a broker)\n"
      << "  --timeout SECONDS    how long the whole run may take, from the start to the last\n"
      << "                       reply or request (default 60)\n"
      << "  --durable            durable queues and persistent messages: a broker confirms a\n"
      << "                       request only once it is written (broker only)\n"
      << "  --queue-type T       classic (default) or quorum: the server's queue replicated over\n"
      << "                       the cluster's nodes (broker only; quorum queues are durable)\n"
      << "  --handled-keys DIR   the server keeps the keys of the requests it handled in DIR, so\n"
      << "                       that a server started again on DIR does not handle their\n"
      << "                       redeliveries again (broker only; default: in memory)\n"
      << "  --deadline MS        a request without its reply after MS milliseconds is reported and\n"
      << "                       leaves the window (default 0: no deadline)\n"
      << "  --resend N           send such a request again, with the same request id, up to N times\n"
      << "                       before giving it up (needs --deadline; default 0); the server\n"
      << "                       answers a copy again and does its work once\n"
      << "  --metrics-port PORT  serve the orvell_* metrics as /metrics on 127.0.0.1:PORT while\n"
      << "                       the demo runs (Prometheus text format)\n"
      << "  --log                the streams' diagnostic records on standard error\n"
      << "  --help               this text\n\n"
      << "Exit status: 0 when every request was answered (received, for a server) exactly once,\n"
      << "1 when work was lost or duplicated, 2 for a bad flag or a broker that cannot be used.\n";
  return out.str();
}

Options parseOptions(int argc, const char* const* argv) {
  Options options;
  bool memoryGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      options.help = true;
      return options;
    }
    if (flag == "--threads") {
      options.threads = static_cast<int>(numberOf(flag, valueOf(argc, argv, i), 1, 256));
    } else if (flag == "--envelopes") {
      options.envelopes = numberOf(flag, valueOf(argc, argv, i), 1, 1000000000L);
    } else if (flag == "--window") {
      options.window = numberOf(flag, valueOf(argc, argv, i), 1, 1000000000L);
    } else if (flag == "--timeout") {
      options.timeoutSeconds = numberOf(flag, valueOf(argc, argv, i), 1, 86400);
    } else if (flag == "--deadline") {
      options.deadline = std::chrono::milliseconds(numberOf(flag, valueOf(argc, argv, i), 0, 86400000L));
    } else if (flag == "--resend") {
      options.resends = static_cast<unsigned>(numberOf(flag, valueOf(argc, argv, i), 0, 100));
    } else if (flag == "--metrics-port") {
      options.metricsPort = numberOf(flag, valueOf(argc, argv, i), 1, 65535);
    } else if (flag == "--log") {
      options.log = true;
    } else if (flag == "--durable") {
      options.settings.durable = true;
    } else if (flag == "--queue-type") {
      options.settings.queueType = queueTypeOf(valueOf(argc, argv, i));
    } else if (flag == "--handled-keys") {
      options.settings.handledKeys = valueOf(argc, argv, i);
    } else if (flag == "--carrier") {
      const std::string value = valueOf(argc, argv, i);
      if (value == "memory") {
        memoryGiven = true;
      } else if (brokerUrl(value)) {
        options.nodes.push_back(value);
      } else {
        throw UsageError("--carrier: the value is neither memory nor an amqp:// or amqps:// URL");
      }
      options.carrierFlag = flag;
    } else if (flag == "--carrier-file") {
      for (std::string& url : urlsFromFile(valueOf(argc, argv, i))) options.nodes.push_back(std::move(url));
      options.carrierFlag = flag;
    } else if (flag == "--role") {
      options.role = roleOf(valueOf(argc, argv, i));
    } else {
      throw UsageError(flag + ": no such option (--help lists them)");
    }
  }
  checkCarrier(options, memoryGiven);
  return options;
}

}  // namespace demo

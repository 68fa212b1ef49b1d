#include "order_options.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace order_service {

namespace {

std::string usage(const CommandLine& line) {
  std::string text = std::string("usage: ") + line.program + (line.carrier ? " --carrier-file FILE" : "") +
                     " [--orders N] [--timeout SECONDS]" + (line.name ? " [--name NAME]" : "") + "\n";
  text += std::string(line.purpose) + "\n";
  if (line.carrier) text += "  --carrier-file FILE  a file whose first line is amqp://user:password@host:port/vhost\n";
  text += "  --orders N           orders to send or answer (default 100)\n";
  text += "  --timeout SECONDS    give up after this long (default 30)\n";
  if (line.name) text += "  --name NAME          this client's name, unique per client (default: client-<pid>)\n";
  return text;
}

bool positive(const std::string& text, long& value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  value = std::strtol(text.c_str(), nullptr, 10);
  return errno == 0 && value > 0;
}

}  // namespace

std::optional<Options> parseOptions(const CommandLine& line, int argc, char** argv, int& exitCode) {
  Options options;
  auto fail = [&](const std::string& text) {
    std::cerr << line.program << ": " << text << "\n" << usage(line);
    exitCode = 2;
    return std::nullopt;
  };
  bool haveCarrier = false;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--help" || flag == "-h") {
      std::cout << usage(line);
      exitCode = 0;
      return std::nullopt;
    }
    const bool known = flag == "--orders" || flag == "--timeout" || (line.carrier && flag == "--carrier-file") ||
                       (line.name && flag == "--name");
    if (!known) return fail("unknown option " + flag);
    if (i + 1 >= argc) return fail(flag + ": a value is missing");
    const std::string value = argv[++i];
    if (flag == "--orders" && !positive(value, options.orders)) {
      return fail("--orders: '" + value + "' is not a whole number above 0");
    }
    if (flag == "--timeout" && !positive(value, options.timeoutSeconds)) {
      return fail("--timeout: '" + value + "' is not a whole number of seconds above 0");
    }
    if (flag == "--name") {
      if (value.empty() ||
          value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") !=
              std::string::npos) {
        return fail("--name: '" + value + "' must be letters, digits, '-' or '_'");
      }
      options.name = value;
    }
    if (flag == "--carrier-file") {
      std::ifstream in(value);
      if (!in) return fail("--carrier-file: " + value + " cannot be read");
      std::getline(in, options.carrierUrl);
      while (!options.carrierUrl.empty() && (options.carrierUrl.back() == '\r' || options.carrierUrl.back() == ' ')) {
        options.carrierUrl.pop_back();
      }
      if (options.carrierUrl.empty()) return fail("--carrier-file: " + value + " has no URL on its first line");
      haveCarrier = true;
    }
  }
  if (line.carrier && !haveCarrier) return fail("--carrier-file is required");
  return options;
}

}  // namespace order_service

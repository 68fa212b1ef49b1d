// The command line of the order service programs: --carrier-file FILE (the broker URL,
// kept out of the process list), --orders N, --timeout SECONDS, --name NAME (a client's
// name; its orders' ids and reply queue derive from it), --help.
#pragma once

#include <optional>
#include <string>

namespace order_service {

struct Options {
  std::string carrierUrl;  // from --carrier-file; never printed (it holds the password)
  long orders = 100;
  long timeoutSeconds = 30;
  std::string name;
};

// What a program accepts: the broker (--carrier-file, required) or not, and --name or not.
struct CommandLine {
  const char* program;
  const char* purpose;  // one line for --help
  bool carrier;
  bool name;
};

// The options, or empty with `exitCode` set: 0 after --help (printed to standard output),
// 2 after an error (printed to standard error, naming the flag and what is wrong).
std::optional<Options> parseOptions(const CommandLine& line, int argc, char** argv, int& exitCode);

}  // namespace order_service

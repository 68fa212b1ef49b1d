// The session demo's command line: what each flag means, its usage text, and a parser
// that names the flag and what is wrong with its value when it refuses one.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "examples/demo_carrier.h"

namespace demo {

struct Options {
  int threads = 4;
  long envelopes = 4000;
  long window = 1024;
  bool log = false;
  // "memory", or the first of the nodes.
  std::string carrier = "memory";
  // The broker's nodes, in the order given (--carrier and the lines of --carrier-file);
  // empty for the in-memory carrier.
  std::vector<std::string> nodes;
  // The flag the carrier came from (the last one), so that an error about it names it.
  std::string carrierFlag = "--carrier";
  Role role = Role::Both;
  long timeoutSeconds = 60;
  CarrierSettings settings;
  // 0: requests wait for their reply as long as the session runs.
  std::chrono::milliseconds deadline{0};
  // Times a request whose deadline passed is sent again (same request id) before it is
  // given up.
  unsigned resends = 0;
  // 0: no /metrics; else the port on 127.0.0.1 it is served on.
  long metricsPort = 0;
  bool help = false;
};

// A flag the demo cannot run with; what() names the flag and what is wrong with it.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Every flag with its meaning (what --help prints).
std::string usage(const std::string& program);

// The options of argv. Throws UsageError. --help sets `help` and stops parsing.
Options parseOptions(int argc, const char* const* argv);

}  // namespace demo

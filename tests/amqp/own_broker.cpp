// A test's own broker node through scripts/broker.sh (see own_broker.h).
#include "tests/amqp/own_broker.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace orvell::msg_svc::amqp::testing {

OwnBroker::OwnBroker() : script_(ORVELL_BROKER_SCRIPT) {
  char pattern[] = "/tmp/orvell-own-broker.XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
  dir_ = pattern;
}

OwnBroker::~OwnBroker() { run("stop " + dir_); }

bool OwnBroker::start() { return run("start --dir " + dir_); }
bool OwnBroker::stopKeepingData() { return run("stop " + dir_ + " --keep"); }
bool OwnBroker::kill() { return run("kill " + dir_); }

bool OwnBroker::ctl(const std::vector<std::string>& arguments) const {
  std::string line = "ctl " + dir_;
  for (const std::string& argument : arguments) line += " '" + argument + "'";
  return run(line);
}

std::string OwnBroker::url() const {
  std::ifstream in(dir_ + "/url");
  std::string text;
  std::getline(in, text);
  return text;
}

bool OwnBroker::run(const std::string& arguments) const {
  const std::string command = script_ + " " + arguments + " >/dev/null";
  return std::system(command.c_str()) == 0;
}

}  // namespace orvell::msg_svc::amqp::testing

// A test's own broker node through scripts/broker.sh (see own_broker.h).
#include "tests/amqp/own_broker.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

namespace orvell::msg_svc::amqp::testing {
namespace {

// mkdtemp writes the chosen name over the six X's in place, so the string returned is the folder's
// real path, already created.
std::string temporaryFolder(const std::string& prefix) {
  std::string pattern = "/tmp/" + prefix + ".XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  return pattern;
}

// The script with these arguments, its messages left in the test's output.
bool runScript(const std::string& script, const std::string& arguments) {
  // Only standard output is dropped; what the script writes to standard error still shows.
  const std::string command = script + " " + arguments + " >/dev/null";
  // Zero means that the shell ran and the script exited with 0; a script that fails or cannot be
  // started gives false.
  return std::system(command.c_str()) == 0;
}

// Each argument comes with its own leading space, so the result is appended straight after a path:
// {"eval", "a =:= b."} becomes " 'eval' 'a =:= b.'", and the shell passes the expression on as one
// word.
std::string quoted(const std::vector<std::string>& arguments) {
  std::string line;
  for (const std::string& argument : arguments) line += " '" + argument + "'";
  return line;
}

// Empty when the file is missing or has no text, so a URL asked for too early comes back as "" and
// not as an error.
std::string firstLine(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  std::getline(in, text);
  return text;
}

}  // namespace

OwnBroker::OwnBroker(bool tls) : script_(ORVELL_BROKER_SCRIPT), dir_(temporaryFolder("orvell-own-broker")), tls_(tls) {}

OwnBroker::~OwnBroker() { run("stop " + dir_); }

// Returns void because FAIL and ASSERT_TRUE only leave the function they stand in. When the start
// fails, broker still holds the object, whose destructor then runs `stop`.
void startOwnBroker(std::unique_ptr<OwnBroker>& broker, bool tls) {
  try {
    broker = std::make_unique<OwnBroker>(tls);
  } catch (const std::exception& error) {
    FAIL() << error.what();
  }
  ASSERT_TRUE(broker->start()) << "scripts/broker.sh could not start a broker node";
}

// Uses the same folder every time, so a start after stopKeepingData() or kill() is given the data
// left there.
bool OwnBroker::start() { return run("start --dir " + dir_ + (tls_ ? " --tls" : "")); }
bool OwnBroker::stopKeepingData() { return run("stop " + dir_ + " --keep"); }
bool OwnBroker::kill() { return run("kill " + dir_); }
bool OwnBroker::pause() { return run("pause " + dir_); }
bool OwnBroker::resume() { return run("resume " + dir_); }

bool OwnBroker::ctl(const std::vector<std::string>& arguments) const { return run("ctl " + dir_ + quoted(arguments)); }

std::string OwnBroker::url() const { return firstLine(dir_ + "/url"); }
std::string OwnBroker::tlsUrl() const { return firstLine(dir_ + "/url-tls"); }

bool OwnBroker::run(const std::string& arguments) const { return runScript(script_, arguments); }

OwnCluster::OwnCluster() : script_(ORVELL_BROKER_SCRIPT), dir_(temporaryFolder("orvell-own-cluster")) {}

OwnCluster::~OwnCluster() { runScript(script_, "cluster-stop " + dir_); }

bool OwnCluster::start(int nodes, bool distributionMarks) {
  return runScript(script_, "cluster-start " + std::to_string(nodes) + " --dir " + dir_ +
                                (distributionMarks ? " --dist-marks" : ""));
}

namespace {

// NAME=VALUE from a node's env file, as a number; 0 when not there.
int envNumber(const std::string& file, const std::string& name) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    // The "=" belongs to the prefix, so a longer name that begins alike does not match. For
    // AMQP_PORT the number is read from offset 10, nine letters and the sign.
    if (line.rfind(name + "=", 0) == 0) return std::atoi(line.c_str() + name.size() + 1);
  }
  return 0;
}

}  // namespace

int OwnCluster::amqpPort(int node) const { return envNumber(nodeDir(node) + "/env", "AMQP_PORT"); }
int OwnCluster::distributionPort(int node) const { return envNumber(nodeDir(node) + "/env", "DIST_PORT"); }

bool OwnCluster::kill(int node) { return runScript(script_, "kill " + nodeDir(node)); }

std::string OwnCluster::ctl(int node, const std::vector<std::string>& arguments) const {
  // Unlike in runScript, standard error is dropped and standard output is kept, as the caller
  // reads the answer from it.
  const std::string command = script_ + " ctl " + nodeDir(node) + quoted(arguments) + " 2>/dev/null";
  // The pipe is closed on every way out, and pclose waits for the script to end.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return "";
  std::string output;
  // A line longer than 511 characters arrives in pieces that are joined again; newlines stay in
  // the result, so callers compare its beginning.
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) output += buffer;
  return output;
}

std::string OwnCluster::url(int node) const { return firstLine(nodeDir(node) + "/url"); }

std::string OwnCluster::nodeDir(int node) const { return dir_ + "/node-" + std::to_string(node); }

}  // namespace orvell::msg_svc::amqp::testing

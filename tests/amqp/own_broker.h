// A broker node of a test's own, for the tests that stop, kill or reconfigure the broker
// (the suite's shared node must stay up for the others): started and stopped through
// scripts/broker.sh in a temporary folder, its CLI reachable through ctl.
#pragma once

#include <string>
#include <vector>

namespace orvell::msg_svc::amqp::testing {

// The script's messages stay in the test's output; `stop` runs at destruction.
class OwnBroker {
 public:
  OwnBroker();  // throws std::runtime_error without a temporary folder
  ~OwnBroker();
  OwnBroker(const OwnBroker&) = delete;
  OwnBroker& operator=(const OwnBroker&) = delete;

  bool start();
  bool stopKeepingData();
  // SIGKILL of the node's saved process ids; its data stays for the next start().
  bool kill();
  // The node's CLI with these arguments (each quoted), as scripts/broker.sh ctl runs it.
  bool ctl(const std::vector<std::string>& arguments) const;
  std::string url() const;

 private:
  bool run(const std::string& arguments) const;

  std::string script_;
  std::string dir_;
};

}  // namespace orvell::msg_svc::amqp::testing

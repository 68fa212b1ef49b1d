// A broker node, or a cluster of them, of a test's own, for the tests that stop, kill,
// pause or reconfigure the broker (the suite's shared node must stay up for the others):
// started and stopped through scripts/broker.sh in a temporary folder, its CLI reachable
// through ctl.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orvell::msg_svc::amqp::testing {

// The script's messages stay in the test's output; `stop` runs at destruction.
class OwnBroker {
 public:
  // With `tls`, the node also has a TLS listener (scripts/broker.sh start --tls). Throws
  // std::runtime_error without a temporary folder.
  explicit OwnBroker(bool tls = false);
  ~OwnBroker();
  OwnBroker(const OwnBroker&) = delete;
  OwnBroker& operator=(const OwnBroker&) = delete;

  bool start();
  bool stopKeepingData();
  // SIGKILL of the node's saved process ids; its data stays for the next start().
  bool kill();
  // SIGSTOP of the node (a hung broker whose sockets stay open), and SIGCONT.
  bool pause();
  bool resume();
  // The node's CLI with these arguments (each quoted), as scripts/broker.sh ctl runs it.
  bool ctl(const std::vector<std::string>& arguments) const;
  std::string url() const;
  // The amqps:// URL of the node's TLS listener (a node made with `tls`).
  std::string tlsUrl() const;

 private:
  bool run(const std::string& arguments) const;

  std::string script_;
  std::string dir_;
  bool tls_;
};

// Makes and starts a node of the test's own into broker, or fails the test fatally, saying
// why (no temporary folder, a node that does not start). Callers wrap it in
// ASSERT_NO_FATAL_FAILURE.
void startOwnBroker(std::unique_ptr<OwnBroker>& broker, bool tls = false);

// A cluster of `nodes` joined nodes (scripts/broker.sh cluster-start), nodes numbered from
// 1; every node's URL carries the cluster's one user and virtual host. Stopped at
// destruction.
class OwnCluster {
 public:
  OwnCluster();  // throws std::runtime_error without a temporary folder
  ~OwnCluster();
  OwnCluster(const OwnCluster&) = delete;
  OwnCluster& operator=(const OwnCluster&) = delete;

  // With distributionMarks (root only), node n's outgoing distribution connections carry
  // the firewall mark distributionMark(n) (broker.sh cluster-start --dist-marks).
  bool start(int nodes, bool distributionMarks = false);
  // A node's ports (from its folder's env file; 0 when not found) and mark.
  int amqpPort(int node) const;
  int distributionPort(int node) const;
  static unsigned distributionMark(int node) { return 0x6f727600u + static_cast<unsigned>(node); }
  // SIGKILL of one node; the others go on.
  bool kill(int node);
  // The CLI of one node with these arguments; its standard output, empty on failure.
  std::string ctl(int node, const std::vector<std::string>& arguments) const;
  std::string url(int node) const;

 private:
  std::string nodeDir(int node) const;

  std::string script_;
  std::string dir_;
};

}  // namespace orvell::msg_svc::amqp::testing

// One broker node of a test's own cluster cut off from the others, as a network partition
// does, with nftables rules in a table of the test's own: packets to or from the node's
// distribution port and its AMQP listener, and those of the connections it opens to the
// other nodes (told by the firewall mark its cluster was started with: broker.sh
// cluster-start --dist-marks), are dropped on their way out. Nothing else on the machine is
// touched; the table goes when the cut heals or is destroyed, and a table left by a test
// process that died is removed by the next one. Needs root and the nft program.
#pragma once

#include <string>

namespace orvell::msg_svc::amqp::testing {

class NodeCut {
 public:
  struct Node {
    int amqpPort = 0;
    int distributionPort = 0;
    unsigned mark = 0;  // of its outgoing distribution connections
  };

  // Why this machine cannot cut a node off ("" when it can): not root, no nft, or nft
  // refusing a table of the test's own.
  static std::string unavailable();

  // Cuts the node off; throws std::runtime_error with nft's words when it cannot.
  explicit NodeCut(const Node& node);
  ~NodeCut();  // heals
  NodeCut(const NodeCut&) = delete;
  NodeCut& operator=(const NodeCut&) = delete;

  // Removes the rules (once; later calls do nothing). False when nft fails to.
  bool heal();

 private:
  std::string table_;
  bool cut_ = false;
};

}  // namespace orvell::msg_svc::amqp::testing

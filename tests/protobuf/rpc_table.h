// The table of rpcs every carrier runs through generated stubs (inventory.proto): a
// reply (future and callback), an error reply, a deadline given up with its late reply
// counted, a resend answered once. runRpcTable takes the carrier as a factory of
// connected session pairs, so the loopback and the broker tests run the same rows.
#pragma once

#include <functional>
#include <memory>

#include "interfaces/carrier/message_stream.h"
#include "interfaces/exchange/address.h"

namespace orvell::msg_svc::protobuf::testing {

// Two connected carrier streams and the addresses they read from.
struct SessionPair {
  std::shared_ptr<zentari::carrier::message::MessageStream> client;
  std::shared_ptr<zentari::carrier::message::MessageStream> server;
  exchange::Address clientAddress;  // where replies go
  exchange::Address serverAddress;  // where requests go
  std::function<void()> terminate;  // ends both; their reads are dropped when it returns
};

// Runs every row on a new pair from `makePair`, with gtest expectations.
void runRpcTable(const std::function<SessionPair()>& makePair);

}  // namespace orvell::msg_svc::protobuf::testing

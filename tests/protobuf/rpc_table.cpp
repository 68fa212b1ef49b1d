/*
 * Runs each row of a table as one call through the generated inventory stubs and checks its
 * outcome and the counters left behind. For each row runRpcTable builds a new session pair, wraps
 * both ends in serialization streams and puts an RpcChannel with a client on one and an RpcServer
 * with TestInventory on the other. callRow makes the call and turns either form of it into a reply
 * or an RpcError. The service shares the client's channel so that it can wait for a resend, and it
 * is released only after the outcome has been checked, which is what makes a held reply late.
 */
#include "tests/protobuf/rpc_table.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "interfaces/common/registry.h"
#include "inventory.orvell.h"
#include "protobuf/rpc_channel.h"
#include "protobuf/rpc_error.h"
#include "protobuf/rpc_server.h"
#include "serialization/serialization_stream.h"

namespace orvell::msg_svc::protobuf::testing {
namespace {

using namespace std::chrono_literals;
using google::protobuf::util::MessageDifferencer;
using serialization::SerializationStream;
using zentari::common::serialization::RegistryBuilder;
using zentari::common::serialization::SerializationContext;
using zentari::common::session::SessionType;

// Bounded polling, for what arrives on other threads.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  // steady_clock keeps the limit right if the system time is changed during the wait.
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the time, so one that already holds returns at once without
  // sleeping. It runs repeatedly on the caller's thread and must do its own locking for shared
  // state.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Used by the service to answer and by runRpcTable to work out the expected reply, so both must
// pass equal requests. Sku "cup" gives the id "R-cup".
inventory::Reservation reservationFor(const inventory::ReserveRequest& request) {
  inventory::Reservation reservation;
  reservation.set_sku(request.sku());
  reservation.set_quantity(request.quantity());
  reservation.set_id("R-" + request.sku());
  return reservation;
}

// Answers by sku: "out" is refused with an RpcError, "hold" waits until release(),
// "first-copy-lost" waits until the client has resent it, anything else is reserved.
class TestInventory : public inventory::InventoryServer {
 public:
  // This is the client's channel, handed in so that Reserve can watch its resend counter.
  explicit TestInventory(std::shared_ptr<RpcChannel> channel) : channel_(std::move(channel)) {}

  inventory::Reservation Reserve(const inventory::ReserveRequest& request, const CallContext& call) override {
    EXPECT_EQ(call.rpc, "inventory.Inventory.Reserve");
    {
      // The lock ends with this block. Holding it through the waits below would block calls() and
      // release().
      const std::lock_guard<std::mutex> guard(lock_);
      ++calls_[request.sku()];
    }
    // The code and text reach the caller as an error reply; for this sku the text reads "no out
    // left", as the table expects.
    if (request.sku() == "out") throw RpcError("out-of-stock", "no " + request.sku() + " left");
    if (request.sku() == "hold") {
      std::unique_lock<std::mutex> guard(lock_);
      // The predicate reads release_, so a release() that comes before this wait isn't lost. The
      // 20 s limit lets the handler finish even if nobody releases it.
      released_.wait_for(guard, 20s, [&] { return release_; });
    }
    // Keeps the first request in progress until the channel has sent it again, so the copy meets a
    // call that hasn't been answered yet.
    if (request.sku() == "first-copy-lost") eventually([&] { return channel_->resent() >= 1; });
    return reservationFor(request);
  }

  int calls(const std::string& sku) {
    const std::lock_guard<std::mutex> guard(lock_);
    // operator[] adds a zero for a sku that was never asked for, so this can't be const and needs
    // the lock.
    return calls_[sku];
  }
  void release() {
    {
      const std::lock_guard<std::mutex> guard(lock_);
      release_ = true;
    }
    // Notified after the lock is dropped, so a woken handler doesn't run straight into a mutex
    // still held here.
    released_.notify_all();
  }

 private:
  std::shared_ptr<RpcChannel> channel_;
  std::mutex lock_;
  std::condition_variable released_;
  std::map<std::string, int> calls_;
  bool release_ = false;
};

enum class Form { Future, Callback };

struct Row {
  const char* name;
  const char* sku;
  Form form;
  // The time allowed after each send, then the number of resends: {300ms, 0} gives up after 300 ms
  // without trying again.
  RpcChannel::Settings settings;
  const char* errorCode;  // nullptr: the reservation is the reply
  const char* errorText;
  unsigned long late;  // on the channel, once it has settled
  bool resent;         // the channel wrote the request again, and its copy reached the server
};

constexpr std::chrono::milliseconds kLong = 20s;  // a deadline no row reaches unless it means to

// In the deadline row the handler holds its answer past 300 ms, so the call fails and the answer
// later counts as one late reply. In the resend row 500 ms pass, the request goes out again, and
// that second send lets the first handler answer.
const Row kRows[] = {
    {"a reply", "cup", Form::Future, {kLong, 0}, nullptr, nullptr, 0, false},
    {"a reply through the callback", "saucer", Form::Callback, {kLong, 0}, nullptr, nullptr, 0, false},
    {"an error reply", "out", Form::Future, {kLong, 0}, "out-of-stock", "no out left", 0, false},
    {"a deadline",
     "hold",
     Form::Future,
     {300ms, 0},
     RpcError::deadlineExceeded,
     "no reply within 300 ms of its last send (0 resends)",
     1,
     false},
    {"a resend answered once", "first-copy-lost", Form::Future, {500ms, 3}, nullptr, nullptr, 0, true},
};

std::shared_ptr<const zentari::common::serialization::Registry> registry() {
  RegistryBuilder builder("inventory-test");
  return inventory::registerInventoryTypes(builder).build();
}

// The row's call, waited for: the reply, or the RpcError it failed with.
std::pair<inventory::Reservation, std::optional<RpcError>> callRow(inventory::InventoryClient& client, const Row& row) {
  inventory::ReserveRequest request;
  request.set_sku(row.sku);
  // Must match the quantity runRpcTable puts in its expected request, or every successful row
  // fails the comparison.
  request.set_quantity(3);
  std::future<inventory::Reservation> reply;
  if (row.form == Form::Future) {
    reply = client.Reserve(request);
  } else {
    // The callback shares ownership of the promise, so it still has a valid one if it runs after
    // this function has given up waiting.
    auto promise = std::make_shared<std::promise<inventory::Reservation>>();
    reply = promise->get_future();
    client.Reserve(request, [promise](RpcResult<inventory::Reservation>&& result) {
      if (result.ok()) {
        promise->set_value(std::move(result).value());
      } else {
        // The future rethrows this error from get(), so the callback form ends in the same catch
        // as the future form.
        promise->set_exception(result.error());
      }
    });
  }
  // 30 s is longer than the longest deadline in the table, 20 s, so the channel's own deadline
  // should settle the call first.
  if (reply.wait_for(30s) != std::future_status::ready) {
    ADD_FAILURE() << "no outcome";
    return {};
  }
  try {
    return {reply.get(), std::nullopt};
  } catch (const RpcError& error) {
    return {inventory::Reservation(), error};
  }
}

}  // namespace

void runRpcTable(const std::function<SessionPair()>& makePair) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    // A new pair, channel and service for each row let the counters below be compared with exact
    // values.
    SessionPair pair = makePair();
    const auto clientStream = SerializationStream::create(pair.client, SerializationContext(false, 0), registry(),
                                                          SessionType::Client, "", "", "");
    const auto serverStream = SerializationStream::create(pair.server, SerializationContext(false, 0), registry(),
                                                          SessionType::Server, "", "", "");
    const auto channel = RpcChannel::create(clientStream, pair.clientAddress, row.settings);
    const auto service = std::make_shared<TestInventory>(channel);
    RpcServer server(serverStream, {service});
    inventory::InventoryClient client(channel, pair.serverAddress);

    const auto [reply, error] = callRow(client, row);
    if (row.errorCode == nullptr) {
      // gtest evaluates the streamed text only when the check fails, which is when error holds a
      // value.
      EXPECT_FALSE(error.has_value()) << error->what();
      inventory::ReserveRequest asked;
      asked.set_sku(row.sku);
      asked.set_quantity(3);
      EXPECT_TRUE(MessageDifferencer::Equals(reply, reservationFor(asked))) << reply.ShortDebugString();
    } else if (!error.has_value()) {
      ADD_FAILURE() << "answered: " << reply.ShortDebugString();
    } else {
      EXPECT_EQ(error->code(), row.errorCode);
      EXPECT_EQ(error->text(), row.errorText);
      EXPECT_EQ(error->rpc(), "inventory.Inventory.Reserve");
    }
    // Called for every row but needed by "hold": its handler now returns, and the reply reaches a
    // channel that has already given the call up.
    service->release();
    // Whatever comes after the outcome is counted, never delivered again.
    EXPECT_TRUE(eventually([&] { return channel->late() == row.late; })) << channel->late();
    if (row.resent) {
      EXPECT_GE(channel->resent(), 1u);
      EXPECT_TRUE(eventually([&] { return server.repeated() >= 1; }));  // the copy reached the server...
      EXPECT_EQ(service->calls(row.sku), 1);                            // ...and was not handled again
    } else {
      EXPECT_EQ(channel->resent(), 0u);
      EXPECT_EQ(service->calls(row.sku), 1);
    }
    // A settled call must leave no entry behind, whether it ended in a reply, an error or a
    // deadline.
    EXPECT_EQ(channel->pending(), 0u);
    EXPECT_EQ(channel->unexpected(), 0u);
    // Counts handlers that threw, not calls that failed. The deadline row has an error code too,
    // but its handler ends normally, so only "out" gives 1.
    EXPECT_EQ(server.failed(), row.errorCode != nullptr && std::string(row.sku) == "out" ? 1u : 0u);
    channel->close();
    pair.terminate();
  }
}

}  // namespace orvell::msg_svc::protobuf::testing

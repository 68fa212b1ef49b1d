// The AMQP carrier refuses, on the writer's side, a message that no reader could read for
// want of a root frame: one report of its own with the message id, nothing published, and
// the messages around it go through.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"
#include "tests/amqp/amqp_session.h"
#include "tests/support/carrier_frames.h"
#include "wire/wire_categories.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

namespace message = zentari::carrier::message;
using zentari::carrier::stream::TransportException;
using namespace std::chrono_literals;

using IdAndRoot = std::pair<unsigned long, unsigned long>;

class RootFrameTest : public AmqpSession {
 public:
  void configure(AmqpOptions&, AmqpOptions& clientOptions) override {
    clientOptions.plainExchange = names.serverExchange;
    clientOptions.plainRoutingKey = names.serverQueue;
  }
  void SetUp() override {
    AmqpSession::SetUp();
    if (HasFatalFailure()) return;
    serverCarrier->readAllMessages([this](std::unique_ptr<message::Message>&& wire, bool canceled) {
      if (canceled) return;
      const auto& multi = dynamic_cast<const message::MultiMessage&>(*wire);
      std::lock_guard<std::mutex> guard(lock);
      received.emplace_back(multi.messageID, multi.rootFrameIndex);
    });
  }
  std::size_t receivedCount() {
    std::lock_guard<std::mutex> guard(lock);
    return received.size();
  }

  std::mutex lock;
  std::vector<IdAndRoot> received;
};

TEST_F(RootFrameTest, AMessageWithoutARootFrameIsReportedAndNeverPublished) {
  const std::string routing = carrier_test::routingDocument(names.serverExchange, names.serverQueue);
  std::vector<IdAndRoot> delivered;
  std::vector<unsigned long> refused;
  std::vector<unsigned long> untagged;
  unsigned long id = 700;
  for (const carrier_test::RootShape& shape : carrier_test::kRootShapes) {
    SCOPED_TRACE(shape.name);
    ++id;
    // An untagged frame has no byte form: its write throws, and the rest of its message
    // is a frame outside a message.
    const bool hasUntagged = std::string(shape.payload).find('u') != std::string::npos;
    auto frames = carrier_test::bracketFrames(id, shape.payload, routing);
    for (auto& frame : frames) {
      try {
        clientCarrier->writeFrame(frame);
      } catch (const TransportException& error) {
        EXPECT_TRUE(hasUntagged) << error.what();
        EXPECT_EQ(error.category(), wire::category::encodeUnsupportedFrame);
      }
    }
    if (hasUntagged) {
      untagged.push_back(id);
    } else if (shape.root != 0) {
      delivered.emplace_back(id, shape.root);
    } else {
      refused.push_back(id);
    }
  }
  // The last one in means everything published before it is in too (one queue, one publisher).
  auto last = carrier_test::bracketFrames(++id, "J");
  for (auto& frame : last) clientCarrier->writeFrame(frame);
  delivered.emplace_back(id, 1);
  EXPECT_FALSE(clientCarrier->flush()) << "refused messages fail the flush";
  ASSERT_TRUE(eventually([&] { return receivedCount() >= delivered.size(); }, 10s));

  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(received, delivered);
  }
  std::vector<unsigned long> reportedNoRoot;
  for (const auto& report : clientCarrier->reports()) {
    if (report.category() == category::noRootFrame) {
      reportedNoRoot.push_back(report.messageID());
    } else {
      EXPECT_EQ(report.category(), category::frameOutsideMessage);
      EXPECT_NE(std::find(untagged.begin(), untagged.end(), report.messageID()), untagged.end());
    }
  }
  EXPECT_EQ(reportedNoRoot, refused);
  // As on the loopback pair: only the flush after the refused messages fails.
  EXPECT_TRUE(clientCarrier->flush());
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing

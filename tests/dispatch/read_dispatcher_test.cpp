// The count of held messages: a message waiting for a read or in a running handler is
// held; once its handler has returned it is not, also while the carrier is told so (the
// AMQP carrier acknowledges it then, and the broker may deliver the next at once).
#include "dispatch/detail/read_dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;
using orvell::msg_svc::dispatch::ReadDispatcher;
using orvell::msg_svc::dispatch::Receipt;
using orvell::zentari::carrier::message::Message;

TEST(ReadDispatcher, AMessageIsHeldUntilItsHandlerReturnsNotUntilItsReceiptIsHandled) {
  ReadDispatcher* self = nullptr;
  std::size_t heldWhenHandled = 99;
  std::uint64_t handledTag = 0;
  ReadDispatcher dispatcher(ReadDispatcher::Settings{0us, 0, [&](const Receipt& receipt) {
                                                       heldWhenHandled = self->waiting();
                                                       handledTag = receipt.tag;
                                                     }});
  self = &dispatcher;
  dispatcher.countServer();
  std::thread server([&] { dispatcher.serve(); });

  std::size_t heldInHandler = 99;
  ASSERT_TRUE(dispatcher.push(std::make_unique<Message>(1, "x"), Receipt{7, 1}));
  EXPECT_EQ(dispatcher.waiting(), 1u);  // no read yet
  dispatcher.readOnce([&](std::unique_ptr<Message>&&, bool) { heldInHandler = dispatcher.waiting(); });
  ASSERT_TRUE(dispatcher.waitDelivered(1, 10s));

  EXPECT_EQ(heldInHandler, 1u);
  EXPECT_EQ(heldWhenHandled, 0u);
  EXPECT_EQ(handledTag, 7u);
  EXPECT_EQ(dispatcher.waiting(), 0u);
  EXPECT_EQ(dispatcher.peakWaiting(), 1u);
  dispatcher.stop();
  server.join();
}

}  // namespace

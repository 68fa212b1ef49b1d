#include "interfaces/exchange/exchange_api.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include <boost/make_shared.hpp>

namespace {

using orvell::msg_svc::exchange::Address;
using orvell::msg_svc::exchange::ExchangeApi;
using orvell::msg_svc::exchange::IDType;
using orvell::msg_svc::exchange::Routing;

// Installs an API object for one test and puts the previous one back.
class ExchangeApiTest : public ::testing::Test {
 protected:
  void SetUp() override { ExchangeApi::setInstance(api); }
  void TearDown() override { ExchangeApi::setInstance(previous); }

  boost::shared_ptr<ExchangeApi> previous = ExchangeApi::instance();
  boost::shared_ptr<ExchangeApi> api = boost::make_shared<ExchangeApi>("exch-A");
  Routing routing{IDType(1, 2), Address("src", "q1"), Address("dst", "q2"), true};
};

TEST_F(ExchangeApiTest, InstanceIsSettableAndMayBeEmpty) {
  EXPECT_NE(previous, nullptr);  // a default one exists from the start
  EXPECT_EQ(ExchangeApi::instance(), api);
  EXPECT_EQ(ExchangeApi::instance()->getLocalExchangeName(), "exch-A");
  ExchangeApi::setInstance({});
  EXPECT_EQ(ExchangeApi::instance(), nullptr);
}

TEST_F(ExchangeApiTest, RegisterRequestIsRecordedAndRunsTheHook) {
  std::vector<unsigned long> hookIds;
  api->setRequestHook([&](const Routing& r, unsigned long id) {
    EXPECT_EQ(r, routing);
    hookIds.push_back(id);
  });
  api->registerRequest(routing, 17);
  EXPECT_EQ(hookIds, (std::vector<unsigned long>{17}));

  api->setRequestHook([](const Routing&, unsigned long) { throw std::runtime_error("refused"); });
  EXPECT_THROW(api->registerRequest(routing, 18), std::runtime_error);

  const auto requests = api->registeredRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].first, routing);
  EXPECT_EQ(requests[0].second, 17u);
  EXPECT_EQ(requests[1].second, 18u);
}

Routing request(long first, long second) {
  return Routing(IDType(first, second), Address("src", "q1"), Address("dst", "q2"), true);
}

// A long-running client sends far more request-reply envelopes than it has unanswered at
// any moment: what the exchange holds follows the unanswered ones, not the total sent.
TEST_F(ExchangeApiTest, HeldRequestsStayBoundedOverManyRequests) {
  const long total = 20 * static_cast<long>(ExchangeApi::defaultRequestCapacity);
  long matched = 0;
  for (long k = 0; k < total; ++k) {
    api->registerRequest(request(1, k), static_cast<unsigned long>(k + 1));
    if (k % 2 == 0 && api->matchReply(request(1, k))) ++matched;  // every other one is answered
    ASSERT_LE(api->heldRequestCount(), ExchangeApi::defaultRequestCapacity) << "after " << k + 1 << " requests";
  }
  EXPECT_EQ(matched, total / 2);
  // The unanswered ones beyond the bound were dropped oldest first.
  const auto held = api->registeredRequests();
  ASSERT_EQ(held.size(), ExchangeApi::defaultRequestCapacity);
  EXPECT_EQ(held.front().first.getId(), IDType(1, total - 2 * static_cast<long>(held.size()) + 1));
  EXPECT_EQ(held.back().first.getId(), IDType(1, total - 1));
}

TEST_F(ExchangeApiTest, MatchedReplyTakesTheOldestRequestWithItsIdentifier) {
  ExchangeApi small("exch-B", 3);
  small.registerRequest(request(1, 1), 10);
  small.registerRequest(request(1, 2), 11);
  small.registerRequest(request(1, 1), 12);  // the same identifier again
  EXPECT_FALSE(small.matchReply(request(9, 9)));
  EXPECT_TRUE(small.matchReply(request(1, 1)));
  auto held = small.registeredRequests();
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[0].second, 11u);
  EXPECT_EQ(held[1].second, 12u);

  // Full: the next registration drops the oldest, which then matches no reply.
  small.registerRequest(request(1, 3), 13);
  small.registerRequest(request(1, 4), 14);
  held = small.registeredRequests();
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held[0].second, 12u);
  EXPECT_FALSE(small.matchReply(request(1, 2)));
  EXPECT_TRUE(small.matchReply(request(1, 1)));
  EXPECT_FALSE(small.matchReply(request(1, 1)));
  EXPECT_EQ(small.heldRequestCount(), 2u);
}

}  // namespace

#include "interfaces/exchange/exchange_api.h"

#include <gtest/gtest.h>

#include <stdexcept>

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

}  // namespace

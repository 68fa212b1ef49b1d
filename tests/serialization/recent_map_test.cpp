// The bounded memory of recent keys that the request deadlines and the AMQP carrier's
// redelivery window share (containers/recent_map.h).
#include <string>

#include <gtest/gtest.h>

#include "containers/recent_map.h"

namespace orvell::msg_svc::containers {
namespace {

TEST(RecentMapTest, KeepsTheNewestKeysAndForgetsTheFirstPutPastItsCapacity) {
  RecentMap<std::string, int> recent(2);
  EXPECT_TRUE(recent.put("a", 1));
  EXPECT_TRUE(recent.put("b", 2));
  EXPECT_FALSE(recent.put("a", 10)) << "a key kept already";
  ASSERT_NE(recent.find("a"), nullptr);
  EXPECT_EQ(*recent.find("a"), 10) << "its value replaced";
  EXPECT_TRUE(recent.put("c", 3));
  EXPECT_EQ(recent.find("a"), nullptr) << "replacing a value does not make the key newer";
  EXPECT_NE(recent.find("b"), nullptr);
  EXPECT_NE(recent.find("c"), nullptr);
  EXPECT_EQ(recent.size(), 2u);
}

TEST(RecentMapTest, ACapacityOfZeroKeepsNothing) {
  RecentMap<std::string, int> none(0);
  EXPECT_TRUE(none.put("a", 1));
  EXPECT_TRUE(none.put("a", 1));
  EXPECT_EQ(none.find("a"), nullptr);
  EXPECT_EQ(none.size(), 0u);
}

}  // namespace
}  // namespace orvell::msg_svc::containers

// The texts the AMQP carrier reads and writes without a broker: the URL parts, and the URL
// with its password masked (the routing document's reading is routing_reading_test.cpp).
#include <string>

#include <gtest/gtest.h>

#include "amqp/amqp_url.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

TEST(AmqpUrl, ParsesItsPartsAndMasksThePassword) {
  const AmqpAddress address = parseUrl("amqp://user:p%40ss@127.0.0.1:5999/run-1");
  EXPECT_EQ(address.host, "127.0.0.1");
  EXPECT_EQ(address.port, 5999);
  EXPECT_EQ(address.user, "user");
  EXPECT_EQ(address.password, "p@ss");
  EXPECT_EQ(address.vhost, "run-1");
  EXPECT_EQ(parseUrl("amqp://u:p@localhost").port, 5672);
  EXPECT_EQ(parseUrl("amqp://u:p@localhost").vhost, "/");
  EXPECT_EQ(parseUrl("amqp://u:p@localhost/%2f").vhost, "/");
  EXPECT_EQ(parseUrl("amqp://u:p@[::1]:5999/v").host, "::1");

  struct Case {
    const char* url;
    const char* redacted;
  };
  const Case cases[] = {
      {"amqp://user:secret@127.0.0.1:5999/run-1", "amqp://user:***@127.0.0.1:5999/run-1"},
      {"amqp://user@host/v", "amqp://user@host/v"},
      {"amqp://host:5672/v", "amqp://host:5672/v"},
      {"amqp://user:s:e@cret@host/v", "amqp://user:***@host/v"},
      {"amqp://user:secret@host", "amqp://user:***@host"},
      // Malformed URLs are shown in errors too.
      {"amqp//user:secret@host/v", "amqp//user:***@host/v"},
      {"amqp://user:sec/ret@host/v", "amqp://user:***@host/v"},
      {"user:secret@host/v", "user:***@host/v"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactUrl(c.url), c.redacted) << c.url;
}

TEST(AmqpUrl, RefusesUrlsWithoutCredentialsOrHostAndNeverShowsThePassword) {
  for (const char* url : {"http://u:secret@host/v", "amqp://host/v", "amqp://u@host/v", "amqp://u:secret@host:99999/v",
                          "amqp://u:secret@/v", "amqp://u:secret@:5672/v", "amqp://u:secret@",
                          "amqp://u:secret@host/v/w", "amqp://u:secret@host:/v", "amqp://u:secret@host?x=1"}) {
    SCOPED_TRACE(url);
    try {
      parseUrl(url);
      FAIL() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing

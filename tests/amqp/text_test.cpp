// The texts the AMQP carrier reads and writes without a broker: the destination members
// of a routing document, the URL parts, and the URL with its password masked.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "amqp/amqp_url.h"
#include "amqp/routing_destination.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

TEST(RoutingDestination, ReadsTheDestinationOfFlatDocuments) {
  struct Case {
    const char* document;
    std::optional<Destination> expected;
  };
  const Case cases[] = {
      {R"({"dstExchange":"orders","dstQueue":"inbox","id":"0x1f 0x2a","requestReply":false,)"
       R"("srcExchange":"clients","srcQueue":"worker-7"})",
       Destination{"orders", "inbox"}},
      {R"({ "srcQueue" : "q", "dstQueue" : "in\"box", "requestReply" : true, "dstExchange" : "" })",
       Destination{"", "in\"box"}},
      {R"({"dstExchange":"\u00e9\ud83d\ude00\/\\\n","dstQueue":"q"})",
       Destination{"\xc3\xa9\xf0\x9f\x98\x80/\\\n", "q"}},
      {R"({"dstExchange":"e","dstQueue":"q","extra":null})", Destination{"e", "q"}},
      {R"({"dstExchange":"e"})", std::nullopt},                        // no queue
      {R"({"dstExchange":1,"dstQueue":"q"})", std::nullopt},           // not a string
      {R"({"dstExchange":"e","dstQueue":"q"} x)", std::nullopt},       // trailing text
      {R"({"dstExchange":"e","dstQueue":"q")", std::nullopt},          // unclosed
      {R"({"dstExchange":"e","dstQueue":{"a":"b"}})", std::nullopt},   // nested
      {R"({"dstExchange":"e\ud800","dstQueue":"q"})", std::nullopt},   // lone surrogate
      {R"({"dstExchange":"e\x","dstQueue":"q"})", std::nullopt},       // bad escape
      {"{\"dstExchange\":\"e\n\",\"dstQueue\":\"q\"}", std::nullopt},  // raw control byte
      {"", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const std::optional<Destination> got = readDestination(c.document);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(got->exchange, c.expected->exchange);
      EXPECT_EQ(got->routingKey, c.expected->routingKey);
    }
  }
}

TEST(AmqpUrl, ParsesItsPartsAndMasksThePassword) {
  const AmqpAddress address = parseUrl("amqp://user:p%40ss@127.0.0.1:5999/run-1");
  EXPECT_EQ(address.host, "127.0.0.1");
  EXPECT_EQ(address.port, 5999);
  EXPECT_EQ(address.user, "user");
  EXPECT_EQ(address.password, "p@ss");
  EXPECT_EQ(address.vhost, "run-1");
  EXPECT_EQ(parseUrl("amqp://u:p@localhost").port, 5672);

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
                          "amqp://u:secret@/v", "amqp://u:secret@:5672/v", "amqp://u:secret@"}) {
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

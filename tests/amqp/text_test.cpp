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
  for (const char* url :
       {"http://u:secret@host/v", "amqp://host/v", "amqp://u@host/v", "amqp://u:secret@host:99999/v",
        "amqp://u:secret@/v", "amqp://u:secret@:5672/v", "amqp://u:secret@", "amqp://u:secret@host/v/w",
        "amqp://u:secret@host:/v", "amqp://u:secret@host?x=1", "amqps://host/v", "amqps://u@host/v"}) {
    SCOPED_TRACE(url);
    try {
      parseUrl(url);
      FAIL() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
    }
  }
}

TEST(AmqpUrl, TakesTlsSettingsFromTheQueryOverTheOptions) {
  const AmqpAddress plain = parseUrl("amqp://u:p@10.0.0.5/v");
  EXPECT_FALSE(plain.tls);
  EXPECT_TRUE(plain.passwordInTheClear());
  EXPECT_FALSE(parseUrl("amqp://u:p@127.0.0.1/v").passwordInTheClear());
  EXPECT_FALSE(parseUrl("amqp://u:p@localhost/v").passwordInTheClear());
  EXPECT_FALSE(parseUrl("amqp://u:p@[::1]/v").passwordInTheClear());

  const AmqpAddress tls = parseUrl(
      "amqps://u:p@broker.example:5999/v?cacertfile=/etc/ca.pem&certfile=/c%20d/me.pem&keyfile=/k.pem"
      "&verify=verify_peer&server_name_indication=mq.example");
  EXPECT_TRUE(tls.tls);
  EXPECT_FALSE(tls.passwordInTheClear());
  EXPECT_EQ(tls.port, 5999);
  EXPECT_EQ(tls.tlsOptions.cacertfile, "/etc/ca.pem");
  EXPECT_EQ(tls.tlsOptions.certfile, "/c d/me.pem");
  EXPECT_EQ(tls.tlsOptions.keyfile, "/k.pem");
  EXPECT_EQ(tls.tlsOptions.verify, TlsVerify::VerifyPeer);
  EXPECT_EQ(tls.tlsOptions.serverNameIndication, "mq.example");
  EXPECT_EQ(tls.tlsOptions.authMechanism, AuthMechanism::Plain);
  EXPECT_EQ(parseUrl("amqps://u:p@host").port, 5671);
  EXPECT_EQ(parseUrl("amqps://u:p@host/v?verify=verify_none").tlsOptions.verify, TlsVerify::VerifyNone);

  // The options fill what the query leaves out; the query wins.
  AmqpTlsOptions defaults;
  defaults.cacertfile = "/default/ca.pem";
  defaults.serverNameIndication = "default.example";
  const AmqpAddress merged = parseUrl("amqps://u:p@host/v?cacertfile=/url/ca.pem", defaults);
  EXPECT_EQ(merged.tlsOptions.cacertfile, "/url/ca.pem");
  EXPECT_EQ(merged.tlsOptions.serverNameIndication, "default.example");

  // By certificate: no user or password needed, and none kept if given.
  const AmqpAddress external =
      parseUrl("amqps://host/v?certfile=/c.pem&keyfile=/k.pem&auth_mechanism=external&cacertfile=/ca.pem");
  EXPECT_EQ(external.tlsOptions.authMechanism, AuthMechanism::External);
  EXPECT_EQ(external.user, "");
  EXPECT_EQ(external.password, "");
  EXPECT_EQ(parseUrl("amqps://u:p@host/v?certfile=/c.pem&keyfile=/k.pem&auth_mechanism=external").password, "");
}

TEST(AmqpUrl, RefusesTlsSettingsThatCannotWorkNamingTheFault) {
  struct Case {
    const char* url;
    const char* named;  // a part of the text
  };
  AmqpTlsOptions set;
  set.cacertfile = "/ca.pem";
  const Case cases[] = {
      {"amqp://u:secret@host/v?cacertfile=/ca.pem", "use amqps://"},
      {"amqps://u:secret@host/v?verify=no", "verify is verify_peer or verify_none"},
      {"amqps://u:secret@host/v?verify=verify_peer&verify=verify_none", "given twice"},
      {"amqps://u:secret@host/v?cafile=/ca.pem", "unknown parameter 'cafile'"},
      {"amqps://u:secret@host/v?cacertfile=", "without a value"},
      {"amqps://u:secret@host/v?certfile=/c.pem", "certfile without keyfile"},
      {"amqps://u:secret@host/v?keyfile=/k.pem", "keyfile without certfile"},
      {"amqps://u:secret@host/v?auth_mechanism=external", "needs certfile and keyfile"},
      {"amqps://u:secret@host/v?auth_mechanism=kerberos", "auth_mechanism is plain or external"},
      {"amqps://host/v?cacertfile=/ca.pem", "not an amqp:// or amqps:// URL"},
      {"amqps://u:secret@host/v#x", "not an amqp:// or amqps:// URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    try {
      parseUrl(c.url);
      FAIL() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
      EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
    }
  }
  // TLS settings with a plain URL would silently not be used.
  EXPECT_THROW(parseUrl("amqp://u:p@host/v", set), std::invalid_argument);
}

TEST(AmqpUrl, MasksThePasswordAndUnknownQueryValuesOfTlsUrls) {
  struct Case {
    const char* url;
    const char* redacted;
  };
  const Case cases[] = {
      {"amqps://user:secret@host:5671/v?cacertfile=/etc/ca.pem&verify=verify_peer",
       "amqps://user:***@host:5671/v?cacertfile=/etc/ca.pem&verify=verify_peer"},
      {"amqps://host/v?certfile=/c.pem&keyfile=/k.pem&auth_mechanism=external",
       "amqps://host/v?certfile=/c.pem&keyfile=/k.pem&auth_mechanism=external"},
      {"amqps://user:secret@host/v?password=secret&cacertfile=/ca.pem",
       "amqps://user:***@host/v?password=***&cacertfile=/ca.pem"},
      {"amqps://user:secret@host/v?secret", "amqps://user:***@host/v?***"},
      {"amqps://host/v?key_passphrase=secret#x", "amqps://host/v?key_passphrase=***#x"},
      // An '@' in the query masks more than the password, never less.
      {"amqps://user:secret@host/v?cacertfile=/a@b/ca.pem", "amqps://user:***@b/ca.pem"},
  };
  for (const Case& c : cases) EXPECT_EQ(redactUrl(c.url), c.redacted) << c.url;
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing

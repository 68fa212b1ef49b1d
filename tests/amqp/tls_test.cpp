// TLS to the broker: every way an amqps:// connection (or a plain one meeting a TLS port)
// can fail has its own category and a text that says why, within the connect timeout and
// without the password; a client certificate logs in with EXTERNAL; a plain URL that
// would send its password across a network is reported once. The suite broker has a TLS
// listener (scripts/broker.sh start --tls) whose authority the test also uses to sign
// certificates of its own (scripts/tls-certs.sh); an expired certificate, which the
// broker would not serve, is served by a TLS listener of the test's own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"
#include "amqp/amqp_url.h"
#include "tests/amqp/broker_fixture.h"
#include "tests/amqp/tls_listener.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

using zentari::carrier::stream::TransportException;
using namespace std::chrono_literals;

// A folder of the test's own with a copy of the suite broker's authority, where further
// certificates are made with scripts/tls-certs.sh.
class CertificateFolder {
 public:
  CertificateFolder() {
    std::string pattern = "/tmp/orvell-tls-test.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir_ = pattern;
    const std::string suite = brokerTlsFolder();
    run("cp '" + suite + "/ca.pem' '" + suite + "/ca.key' '" + dir_ + "/'");
  }
  ~CertificateFolder() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  CertificateFolder(const CertificateFolder&) = delete;
  CertificateFolder& operator=(const CertificateFolder&) = delete;

  // scripts/tls-certs.sh with these arguments after the folder.
  void make(const std::string& command, const std::string& arguments) const {
    run(std::string(ORVELL_TLS_CERTS_SCRIPT) + " " + command + " '" + dir_ + "' " + arguments);
  }
  std::string file(const std::string& name) const { return dir_ + "/" + name; }

 private:
  static void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  std::string dir_;
};

class TlsTest : public BrokerTest {
 public:
  void SetUp() override {
    BrokerTest::SetUp();
    if (HasFatalFailure()) return;
    try {
      tlsUrl = brokerTlsUrl();
      suiteCa = brokerTlsFolder() + "/ca.pem";
      certificates = std::make_unique<CertificateFolder>();
    } catch (const std::exception& error) {
      FAIL() << error.what();
    }
    plain = parseUrl(url);
    tls = parseUrl(tlsUrl);
  }

  // The TLS listener's URL with this host, port and query.
  std::string tlsUrlWith(const std::string& host, std::uint16_t port, const std::string& query,
                         bool credentials = true) const {
    const std::string login = credentials ? tls.user + ":" + tls.password + "@" : "";
    return "amqps://" + login + host + ":" + std::to_string(port) + "/" + tls.vhost + "?" + query;
  }

  std::string tlsUrl;
  std::string suiteCa;
  std::unique_ptr<CertificateFolder> certificates;
  AmqpAddress plain;
  AmqpAddress tls;
};

TEST_F(TlsTest, EachRefusalHasItsOwnCategoryAndCauseWithinTheTimeoutAndNoPassword) {
  certificates->make("ca", "other");
  certificates->make("cert", "other server --ip 127.0.0.1");
  certificates->make("cert", "ca expired --ip 127.0.0.1 --expired");
  certificates->make("cert", "ca client --cn someone --client");
  { std::ofstream(certificates->file("garbage.pem")) << "no certificate here\n"; }
  TlsListener expired(certificates->file("expired.pem"), certificates->file("expired.key"));
  TlsListener otherAuthority(certificates->file("server.pem"), certificates->file("server.key"));

  const std::string ca = "cacertfile=" + suiteCa;
  struct Case {
    const char* what;
    std::string url;
    const char* category;
    std::string shown;  // a part of the text: the cause, the file named
  };
  const Case cases[] = {
      {"a certificate from another authority", tlsUrlWith("127.0.0.1", otherAuthority.port(), ca),
       category::tlsUntrusted, "not trusted"},
      {"the broker checked against another authority",
       tlsUrlWith("127.0.0.1", tls.port, "cacertfile=" + certificates->file("other.pem")), category::tlsUntrusted,
       "not trusted"},
      {"a name the certificate does not hold", tlsUrlWith("localhost", tls.port, ca), category::tlsNameMismatch,
       "does not hold the name 'localhost' (it holds IP:127.0.0.1)"},
      {"a name to check in place of the host",
       tlsUrlWith("127.0.0.1", tls.port, ca + "&server_name_indication=mq.example"), category::tlsNameMismatch,
       "'mq.example'"},
      {"an expired certificate", tlsUrlWith("127.0.0.1", expired.port(), ca), category::tlsExpired,
       "certificate has expired"},
      {"a CA file that does not exist", tlsUrlWith("127.0.0.1", tls.port, "cacertfile=/nonexistent/ca.pem"),
       category::tlsFileUnusable, "CA file /nonexistent/ca.pem cannot be read: No such file or directory"},
      {"a CA file without a certificate",
       tlsUrlWith("127.0.0.1", tls.port, "cacertfile=" + certificates->file("garbage.pem")), category::tlsFileUnusable,
       "CA file " + certificates->file("garbage.pem") + " holds no PEM certificate"},
      {"a certificate file that does not exist",
       tlsUrlWith("127.0.0.1", tls.port,
                  ca + "&certfile=/nonexistent/c.pem&keyfile=" + certificates->file("client.key")),
       category::tlsFileUnusable, "certificate file /nonexistent/c.pem cannot be read"},
      {"a key file that does not exist",
       tlsUrlWith("127.0.0.1", tls.port,
                  ca + "&certfile=" + certificates->file("client.pem") + "&keyfile=/nonexistent/k"),
       category::tlsFileUnusable, "key file /nonexistent/k cannot be read"},
      {"a key file without a key",
       tlsUrlWith(
           "127.0.0.1", tls.port,
           ca + "&certfile=" + certificates->file("client.pem") + "&keyfile=" + certificates->file("garbage.pem")),
       category::tlsFileUnusable, "holds no unencrypted PEM private key"},
      {"a key that is not the certificate's",
       tlsUrlWith(
           "127.0.0.1", tls.port,
           ca + "&certfile=" + certificates->file("client.pem") + "&keyfile=" + certificates->file("server.key")),
       category::tlsKeyMismatch, "is not the key of certificate file " + certificates->file("client.pem")},
      {"plain AMQP to the TLS port",
       "amqp://" + tls.user + ":" + tls.password + "@127.0.0.1:" + std::to_string(tls.port) + "/" + tls.vhost,
       category::plainToTlsPort, "the port speaks TLS (use amqps://)"},
      {"TLS to the plain port", tlsUrlWith("127.0.0.1", plain.port, ca), category::tlsToPlainPort,
       "the port speaks plain AMQP, not TLS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AmqpOptions options;
    options.url = c.url;
    const auto started = std::chrono::steady_clock::now();
    try {
      AmqpMessageStream::create(options);
      ADD_FAILURE() << "connected";
    } catch (const TransportException& error) {
      const std::string text = error.what();
      EXPECT_EQ(error.category(), c.category) << text;
      EXPECT_NE(text.find(c.shown), std::string::npos) << text;
      EXPECT_EQ(text.find(tls.password), std::string::npos) << text;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  }
}

// A port that accepts and then says nothing (a hung broker, a firewall that swallows the
// handshake) holds the connection no longer than the connect timeout.
TEST_F(TlsTest, AHandshakeThatNeverAnswersEndsAtTheConnectTimeout) {
  // A listening socket no one accepts on: the kernel completes the TCP handshake, then
  // nothing more comes back.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  AmqpOptions options;
  options.url = tlsUrlWith("127.0.0.1", ntohs(address.sin_port), "cacertfile=" + suiteCa);
  options.connectTimeout = 1s;
  const auto started = std::chrono::steady_clock::now();
  try {
    AmqpMessageStream::create(options);
    ADD_FAILURE() << "connected";
  } catch (const TransportException& error) {
    EXPECT_EQ(error.category(), category::tlsHandshakeFailed) << error.what();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ::close(listener);
}

TEST_F(TlsTest, AClientCertificateLogsInByCertificateAndCarriesMessages) {
  const std::string files = "cacertfile=" + suiteCa + "&certfile=" + brokerTlsFolder() +
                            "/client.pem&keyfile=" + brokerTlsFolder() + "/client.key";
  for (const bool external : {true, false}) {
    SCOPED_TRACE(external ? "EXTERNAL login" : "password login, certificate presented");
    const std::string queue = uniqueName("tls-q");
    AmqpOptions options;
    options.url = tlsUrlWith("127.0.0.1", tls.port, files + (external ? "&auth_mechanism=external" : ""), !external);
    options.queue = queue;
    options.queues = {queue};
    options.durable = false;
    options.persistent = false;
    std::shared_ptr<AmqpMessageStream> stream;
    try {
      stream = AmqpMessageStream::create(options);
    } catch (const TransportException& error) {
      FAIL() << error.what();
    }
    std::atomic<int> received{0};
    stream->readAllMessages([&](std::unique_ptr<zentari::carrier::message::Message>&& wire, bool canceled) {
      if (!canceled && wire->messageID == 41) ++received;
    });
    writeRouted(*stream, 41, "", queue);
    EXPECT_TRUE(stream->flush());
    EXPECT_TRUE(eventually([&] { return received.load() == 1; }, 10s));
    stream->terminate();
  }
}

// verify_none, named: neither the authority nor the name is checked (localhost, another
// authority's CA file), and the connection is still TLS.
TEST_F(TlsTest, VerifyNoneNamedChecksNeitherAuthorityNorName) {
  certificates->make("ca", "other");
  AmqpOptions options;
  options.url =
      tlsUrlWith("localhost", tls.port, "cacertfile=" + certificates->file("other.pem") + "&verify=verify_none");
  try {
    AmqpMessageStream::create(options)->terminate();
  } catch (const TransportException& error) {
    ADD_FAILURE() << error.what();
  }
}

// Each node of a list takes the TLS settings of its own query, and AmqpOptions::tls for
// what its query leaves out.
TEST_F(TlsTest, EachNodeOfAListHasItsOwnTlsSettings) {
  AmqpOptions options;
  options.urls = {
      tlsUrlWith("127.0.0.1", plain.port, "cacertfile=" + suiteCa),
      "amqps://" + tls.user + ":" + tls.password + "@127.0.0.1:" + std::to_string(tls.port) + "/" + tls.vhost};
  options.tls.cacertfile = suiteCa;
  options.connectTimeout = 2s;
  std::shared_ptr<AmqpMessageStream> stream;
  try {
    stream = AmqpMessageStream::create(options);
  } catch (const TransportException& error) {
    FAIL() << error.what();
  }
  EXPECT_EQ(stream->connectedNode(), redactUrl(options.urls[1]));
  stream->terminate();
}

// A certificate the broker's authority did not sign is refused by the broker, at the
// login: the client's side of the handshake has nothing to object to.
TEST_F(TlsTest, ACertificateOfAnotherAuthorityIsNotALogin) {
  certificates->make("ca", "other");
  certificates->make("cert", "other client --cn " + tls.user + " --client");
  AmqpOptions options;
  options.url = tlsUrlWith("127.0.0.1", tls.port,
                           "cacertfile=" + suiteCa + "&certfile=" + certificates->file("client.pem") +
                               "&keyfile=" + certificates->file("client.key") + "&auth_mechanism=external",
                           false);
  try {
    AmqpMessageStream::create(options);
    ADD_FAILURE() << "connected";
  } catch (const TransportException& error) {
    EXPECT_TRUE(error.category() == category::tlsHandshakeFailed || error.category() == category::loginRefused ||
                error.category() == category::connectFailed)
        << error.category() << ": " << error.what();
  }
}

// 0.0.0.0 reaches this machine on Linux but is not a loopback address: the URL would send
// its password in the clear to any other host written there. Nothing listens on port 1.
TEST_F(TlsTest, APasswordInTheClearToAnotherHostIsReportedOnceNotRefused) {
  std::vector<std::string> reports;
  AmqpOptions options;
  options.url = "amqp://someone:secret-word@0.0.0.0:1/v";
  options.connectTimeout = 1s;
  options.onReport = [&](const TransportException& error) {
    if (error.category() == std::string(category::passwordInTheClear)) reports.push_back(error.what());
  };
  try {
    AmqpMessageStream::create(options);
    ADD_FAILURE() << "connected";
  } catch (const TransportException& error) {
    EXPECT_EQ(error.category(), category::brokerUnreachable) << error.what();
  }
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("someone:***@0.0.0.0"), std::string::npos) << reports[0];
  EXPECT_EQ(reports[0].find("secret-word"), std::string::npos) << reports[0];
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing

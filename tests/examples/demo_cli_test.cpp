// The session demo as a user runs it: the program started with bad flags, --help, a few
// short sessions, and the four ways a broker URL can fail, each checked by exit code and
// output. The broker cases use the AMQP tests' broker node.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/amqp_url.h"
#include "tests/amqp/broker_fixture.h"
#include "tests/amqp/own_broker.h"
#include "tests/support/program_run.h"

extern char** environ;

namespace {

using orvell::msg_svc::amqp::parseUrl;
using orvell::msg_svc::amqp::redactUrl;
using orvell::msg_svc::amqp::testing::brokerTlsFolder;
using orvell::msg_svc::amqp::testing::brokerTlsUrl;
using orvell::msg_svc::amqp::testing::brokerUrl;
using orvell::msg_svc::amqp::testing::OwnBroker;
using orvell::msg_svc::amqp::testing::startOwnBroker;
using orvell::msg_svc::amqp::testing::uniqueName;

using DemoRun = program_test::ProgramRun;
using program_test::fileText;

std::string scratchFile(const std::string& name, const std::string& content) {
  const std::string path = ::testing::TempDir() + uniqueName(name);
  std::ofstream(path) << content;
  return path;
}

// Runs the demo with `args`, its output in files; killed (by its pid) after a minute.
DemoRun runDemo(const std::vector<std::string>& args) {
  const std::string out = scratchFile("demo-out", "");
  const std::string err = scratchFile("demo-err", "");
  std::vector<std::string> all{ORVELL_SESSION_DEMO};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err.c_str(), O_WRONLY | O_TRUNC, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  DemoRun run;
  if (spawned != 0) {
    run.err = "cannot start " + all[0];
    return run;
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      run.err = "killed after 60 s\n";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.out = fileText(out);
  run.err += fileText(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return run;
}

struct Case {
  const char* what;
  std::vector<std::string> args;
  int exitCode;
  // Expected in standard error for exit code 2, in standard output otherwise.
  std::string text;
};

void check(const Case& c) {
  SCOPED_TRACE(c.what);
  const DemoRun run = runDemo(c.args);
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  const std::string& shown = c.exitCode == 2 ? run.err : run.out;
  EXPECT_NE(shown.find(c.text), std::string::npos) << "expected \"" << c.text << "\" in:\n" << shown;
  if (c.exitCode == 2) {
    EXPECT_EQ(run.out, "");
  }
}

TEST(SessionDemo, HelpGoesToStandardOutputAndEveryBadFlagNamesItselfAndItsValue) {
  const std::string missing = ::testing::TempDir() + uniqueName("no-such-file");
  const std::string empty = scratchFile("empty-url", "");
  const std::string comments = scratchFile("comment-urls", "# the nodes\n\n   \n#amqp://u:p@127.0.0.1/\n");
  const std::string badLine = scratchFile("bad-url-line", "amqp://u:p@127.0.0.1/\n\nhttp://u:secret-pw@host/\n");
  const Case cases[] = {
      {"help", {"--help"}, 0, "usage: session_demo"},
      {"help names --window 1", {"--help"}, 0, "--window 1"},
      {"no value", {"--threads"}, 2, "--threads needs a value"},
      {"not a number", {"--threads", "four"}, 2, "--threads: 'four' is not a whole number"},
      {"trailing junk", {"--envelopes", "10x"}, 2, "--envelopes: '10x' is not a whole number"},
      {"too large for a long", {"--window", "99999999999999999999"}, 2, "--window: '99999999999999999999' is not"},
      {"below the minimum", {"--envelopes", "0"}, 2, "--envelopes: 0 is out of range"},
      {"above the maximum", {"--threads", "257"}, 2, "--threads: 257 is out of range"},
      {"unknown role", {"--role", "boss"}, 2, "--role: 'boss' is not one of"},
      {"unknown queue type", {"--queue-type", "fast"}, 2, "--queue-type: 'fast' is not one of"},
      {"unknown flag", {"--fast"}, 2, "--fast: no such option"},
      {"unknown carrier", {"--carrier", "tcp://host"}, 2, "--carrier: the value is neither"},
      {"unreadable carrier file", {"--carrier-file", missing}, 2, "--carrier-file: cannot read " + missing},
      {"empty carrier file", {"--carrier-file", empty}, 2, "--carrier-file: " + empty + " holds no URL"},
      {"carrier file of comments", {"--carrier-file", comments}, 2, "--carrier-file: " + comments + " holds no URL"},
      {"carrier file line", {"--carrier-file", badLine}, 2, "--carrier-file: line 3 of " + badLine + " is not"},
      {"memory and a broker",
       {"--carrier", "memory", "--carrier", "amqp://u:p@127.0.0.1/"},
       2,
       "--carrier: memory and broker URLs do not go together"},
      {"one side in memory", {"--role", "client"}, 2, "--role: client and server run only on a broker"},
      {"durable in memory", {"--durable"}, 2, "--durable: the in-memory carrier keeps nothing"},
      {"handled keys in memory", {"--handled-keys", "keys"}, 2, "--handled-keys: the in-memory carrier keeps nothing"},
      {"resend without a deadline", {"--resend", "2"}, 2, "--resend: requests are sent again only after a deadline"},
      {"negative deadline", {"--deadline", "-5"}, 2, "--deadline: -5 is out of range"},
      {"metrics port out of range", {"--metrics-port", "70000"}, 2, "--metrics-port: 70000 is out of range"},
      {"metrics port not a number", {"--metrics-port", "http"}, 2, "--metrics-port: 'http' is not a whole number"},
  };
  for (const Case& c : cases) check(c);
  EXPECT_EQ(runDemo({"--carrier-file", badLine}).err.find("secret-pw"), std::string::npos);
  for (const std::string& file : {empty, comments, badLine}) std::remove(file.c_str());
}

TEST(SessionDemo, ASessionInMemoryPassesAndExplainsItsRoundTrip) {
  const DemoRun run = runDemo({"--threads", "2", "--envelopes", "200", "--window", "8"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("OK: every request answered exactly once"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("wait behind up to 7 earlier requests"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("envelopes sent        200"), std::string::npos) << run.out;
}

long summaryFigure(const std::string& out, const std::string& label) {
  const std::size_t at = out.find("  " + label);
  return at == std::string::npos ? -1 : std::stol(out.substr(at + 2 + label.size()));
}

// A deadline of 1 ms, which many replies miss behind a window of 512: the requests given
// up free their places (the run ends, it does not stall), every request is either matched
// or given up, and the run fails exactly when work was given up.
TEST(SessionDemo, RequestsPastTheirDeadlineAreGivenUpAndFreeTheWindow) {
  const DemoRun run = runDemo({"--envelopes", "3000", "--window", "512", "--deadline", "1", "--timeout", "30"});
  const long matched = summaryFigure(run.out, "replies matched");
  const long givenUp = summaryFigure(run.out, "given up (deadline)");
  ASSERT_GE(matched, 0) << run.out << run.err;
  ASSERT_GE(givenUp, 0) << run.out;
  EXPECT_EQ(matched + givenUp, 3000) << run.out;
  EXPECT_EQ(summaryFigure(run.out, "lost"), givenUp) << run.out;
  EXPECT_EQ(run.exitCode, givenUp > 0 ? 1 : 0) << run.out;
  EXPECT_EQ(run.out.find("gave up waiting"), std::string::npos) << run.out;

  const DemoRun generous = runDemo({"--envelopes", "200", "--deadline", "20000", "--resend", "1"});
  EXPECT_EQ(generous.exitCode, 0) << generous.out << generous.err;
  EXPECT_EQ(summaryFigure(generous.out, "given up (deadline)"), 0) << generous.out;
}

// Each failure names the flag the URL came from, says what is wrong in words of its own,
// and never shows the password.
TEST(SessionDemo, EachBrokerFailureHasItsOwnText) {
  std::string url;
  ASSERT_NO_THROW(url = brokerUrl());
  const auto good = parseUrl(url);
  const std::string at = "@127.0.0.1:" + std::to_string(good.port) + "/";
  std::string tlsBroker;
  ASSERT_NO_THROW(tlsBroker = brokerTlsUrl());
  const auto tls = parseUrl(tlsBroker);
  const std::string ca = tls.tlsOptions.cacertfile;
  const auto tlsUrl = [&](const std::string& host, std::uint16_t port, const std::string& cacertfile) {
    return "amqps://" + tls.user + ":" + tls.password + "@" + host + ":" + std::to_string(port) + "/" + tls.vhost +
           "?cacertfile=" + cacertfile;
  };
  struct UrlCase {
    const char* what;
    std::string url;
    std::string text;
  };
  const UrlCase cases[] = {
      {"malformed URL", "amqp://" + good.user + ":" + good.password + "@/" + good.vhost, "malformed"},
      {"closed port", "amqp://" + good.user + ":" + good.password + "@127.0.0.1:1/" + good.vhost, "unreachable"},
      {"wrong password", "amqp://" + good.user + ":wrong-" + good.password + at + good.vhost, "login refused"},
      {"missing virtual host", "amqp://" + good.user + ":" + good.password + at + "no-such-vhost", "no virtual host"},
      // Over TLS (the broker's TLS listener): a CA file that is no authority of the
      // broker's certificate, a name the certificate does not hold, plain AMQP to the TLS
      // port, a CA file that does not exist.
      {"untrusted certificate", tlsUrl("127.0.0.1", tls.port, brokerTlsFolder() + "/client.pem"),
       "not signed by an authority of cacertfile"},
      {"name mismatch", tlsUrl("localhost", tls.port, ca), "not for the host in the URL"},
      {"plain AMQP to the TLS port",
       "amqp://" + good.user + ":" + good.password + "@127.0.0.1:" + std::to_string(tls.port) + "/" + good.vhost,
       "plain amqp:// to a TLS port"},
      {"missing CA file", tlsUrl("127.0.0.1", tls.port, "/nonexistent/ca.pem"), "/nonexistent/ca.pem cannot be read"},
  };
  std::vector<std::string> texts;
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = scratchFile("url", c.url + "\n");
    const auto started = std::chrono::steady_clock::now();
    const DemoRun run = runDemo({"--carrier-file", file, "--role", "client"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    std::remove(file.c_str());
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_EQ(run.err.rfind("session_demo: --carrier-file: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(good.password), std::string::npos) << run.err;
    texts.push_back(run.err);
  }
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = i + 1; j < texts.size(); ++j) EXPECT_NE(texts[i], texts[j]);
  }
}

// Both sides in one process over the broker, in each durability mode and over its TLS
// listener (amqps://); then on a list of
// nodes whose first ones do not answer, from --carrier flags and from a file with comments
// and blank lines: the session runs on the first that does. One test, so that no two
// sessions share the server queue of the suite's broker at once.
TEST(SessionDemo, SessionsOverTheBrokerPassInEveryModeAndOnTheFirstNodeOfAListThatAnswers) {
  std::string url;
  ASSERT_NO_THROW(url = brokerUrl());
  const std::string file = scratchFile("url", url + "\n");
  const auto good = parseUrl(url);
  const std::string closed = "amqp://" + good.user + ":" + good.password + "@127.0.0.1:1/" + good.vhost;
  const std::string list = scratchFile("urls", "# the cluster\n" + closed + "\n\n  " + url + "\n# the end\n");
  std::string tlsUrl;
  ASSERT_NO_THROW(tlsUrl = brokerTlsUrl());
  const std::string tlsFile = scratchFile("url-tls", tlsUrl + "\n");
  const std::vector<std::string> common{"--threads", "2", "--envelopes", "300", "--timeout", "30"};
  struct Way {
    std::vector<std::string> args;
    std::string carrier;  // in the summary's Carrier line
  };
  // Quorum first: the later modes then find the queue declared (and replicated) and use it
  // as it is.
  const Way ways[] = {
      {{"--carrier-file", file, "--queue-type", "quorum"}, "at " + redactUrl(url)},
      {{"--carrier-file", file, "--durable"}, "at " + redactUrl(url)},
      {{"--carrier-file", file}, "at " + redactUrl(url)},
      {{"--carrier-file", tlsFile}, "at " + redactUrl(tlsUrl)},
      {{"--carrier-file", list}, redactUrl(url) + " (of 2)"},
      {{"--carrier", closed, "--carrier", closed, "--carrier", url}, redactUrl(url) + " (of 3)"},
  };
  for (const Way& way : ways) {
    std::vector<std::string> args = way.args;
    args.insert(args.end(), common.begin(), common.end());
    SCOPED_TRACE(way.args.size() > 2 ? way.args[2] : way.args[0]);
    const DemoRun run = runDemo(args);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("OK: every request answered exactly once"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(way.carrier), std::string::npos) << run.out;
  }
  std::remove(file.c_str());
  std::remove(list.c_str());
  std::remove(tlsFile.c_str());
}

// --timeout bounds the whole run of a client, its senders' waits included, whether no
// window place ever frees (no server) or deadlines keep freeing them; and the requests such
// runs left in a durable queue are counted apart by the next server, never against its
// run. On a node of the test's own: its queue "orders" holds what these runs leave.
TEST(SessionDemo, TheTimeoutBoundsTheWholeRunAndAnEarlierRunsRequestsAreCountedApart) {
  std::unique_ptr<OwnBroker> broker;
  ASSERT_NO_FATAL_FAILURE(startOwnBroker(broker));
  const std::string file = scratchFile("url", broker->url() + "\n");
  const auto timed = [](const std::vector<std::string>& args, double& seconds) {
    const auto start = std::chrono::steady_clock::now();
    DemoRun run = runDemo(args);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
  };
  const std::vector<std::string> client{"--carrier-file", file, "--role", "client", "--durable", "--timeout", "3"};
  double seconds = 0;
  {
    SCOPED_TRACE("no server: the window never opens again");
    std::vector<std::string> args = client;
    args.insert(args.end(), {"--envelopes", "200", "--window", "8"});
    const DemoRun run = timed(args, seconds);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("gave up waiting"), std::string::npos) << run.out;
    // What never left is not counted as lost: only the requests that went out unanswered are.
    const long notSent = summaryFigure(run.out, "not sent (time up)");
    EXPECT_GT(notSent, 0) << run.out;
    EXPECT_EQ(summaryFigure(run.out, "lost"), summaryFigure(run.out, "envelopes sent")) << run.out;
    EXPECT_EQ(summaryFigure(run.out, "envelopes sent") + notSent, 200) << run.out;
    EXPECT_LT(seconds, 10.0) << "a --timeout 3 run took " << seconds << " s";
    std::printf("no server, --timeout 3: ended after %.1f s\n", seconds);
  }
  {
    SCOPED_TRACE("no server: deadlines keep freeing window places");
    std::vector<std::string> args = client;
    args.insert(args.end(), {"--envelopes", "100000", "--window", "16", "--deadline", "500"});
    const DemoRun run = timed(args, seconds);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_GT(summaryFigure(run.out, "given up (deadline)"), 0) << run.out;
    EXPECT_LT(seconds, 10.0) << "a --timeout 3 run took " << seconds << " s";
    std::printf("no server, deadlines freeing the window, --timeout 3: ended after %.1f s\n", seconds);
  }
  // A server and a client of a new run on the queue that holds the requests of both.
  const std::vector<std::string> session{"--carrier-file", file, "--durable", "--envelopes", "100", "--timeout", "60"};
  std::vector<std::string> serverArgs = session;
  serverArgs.insert(serverArgs.end(), {"--role", "server"});
  std::vector<std::string> clientArgs = session;
  clientArgs.insert(clientArgs.end(), {"--role", "client"});
  auto server = std::async(std::launch::async, [&] { return runDemo(serverArgs); });
  const DemoRun clientRun = runDemo(clientArgs);
  const DemoRun serverRun = server.get();
  EXPECT_EQ(clientRun.exitCode, 0) << clientRun.out << clientRun.err;
  EXPECT_EQ(serverRun.exitCode, 0) << serverRun.out << serverRun.err;
  EXPECT_EQ(summaryFigure(serverRun.out, "lost"), 0) << serverRun.out;
  EXPECT_EQ(summaryFigure(serverRun.out, "received by server"), 100) << serverRun.out;
  EXPECT_GE(summaryFigure(serverRun.out, "of earlier runs"), 8) << serverRun.out;
  EXPECT_EQ(summaryFigure(clientRun.out, "lost"), 0) << clientRun.out;
  std::remove(file.c_str());
}

// A socket bound to a free port of 127.0.0.1 (listening when asked), closed with it.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listen) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 || (listen && ::listen(fd_, 1) != 0)) {
      throw std::runtime_error("no free port on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackPort() { ::close(fd_); }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_;
  int port_ = 0;
};

// GET /metrics from 127.0.0.1:port; empty when nothing answers.
std::string scrape(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t got = 0;
      while ((got = ::recv(fd, buffer, sizeof buffer, 0)) > 0) response.append(buffer, static_cast<std::size_t>(got));
    }
  }
  if (fd >= 0) ::close(fd);
  return response;
}

// The value of the sample line `name value` in a scrape; -1 when it has none.
double sampleOf(const std::string& scraped, const std::string& name) {
  const std::size_t at = scraped.find("\n" + name + " ");
  return at == std::string::npos ? -1 : std::stod(scraped.substr(at + name.size() + 2));
}

TEST(SessionDemo, MetricsAreServedOnLoopbackWhileItRunsAndGrow) {
  {
    const LoopbackPort taken(true);
    const DemoRun run = runDemo({"--metrics-port", std::to_string(taken.port()), "--envelopes", "10"});
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_NE(run.err.find("--metrics-port: cannot serve /metrics on 127.0.0.1:" + std::to_string(taken.port())),
              std::string::npos)
        << run.err;
  }
  int port = 0;
  {
    const LoopbackPort free(false);
    port = free.port();
  }
  // Long enough to be scraped several times: one request at a time, with a deadline so
  // that the round-trip histogram fills too.
  auto demo = std::async(std::launch::async, [port] {
    return runDemo({"--metrics-port", std::to_string(port), "--envelopes", "6000", "--window", "1", "--threads", "1",
                    "--deadline", "30000"});
  });
  std::vector<double> written;
  std::string last;
  while (demo.wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout && written.size() < 2) {
    const std::string scraped = scrape(port);
    const double value = sampleOf(scraped, "orvell_envelopes_written_total");
    if (value > 0 && (written.empty() || value > written.back())) {
      written.push_back(value);
      last = scraped;
    }
  }
  const DemoRun run = demo.get();
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  ASSERT_EQ(written.size(), 2u) << "the counter was not seen growing while the demo ran";
  EXPECT_GT(sampleOf(last, "orvell_envelopes_read_total"), 0) << last;
  EXPECT_GT(sampleOf(last, "orvell_request_round_trip_seconds_count"), 0) << last;
  EXPECT_NE(last.find("orvell_handler_seconds_bucket{le=\"0.001\"}"), std::string::npos) << last;
  EXPECT_EQ(scrape(port), "") << "still served after the demo ended";
}

}  // namespace

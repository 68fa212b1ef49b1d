// orvell_wire_dump reading a dead-letter queue through the carrier, run as a program over
// the suite's broker: it lists a dead letter and leaves it there, requeues it to its
// original queue (where the server, given the serializer meanwhile, handles it once),
// leaves a body that is no wire message in the queue, and refuses bad flags and a broker
// it cannot use.
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/make_shared.hpp>

#include "amqp/amqp_message_stream.h"
#include "interfaces/exchange/exchange_api.h"
#include "serialization/report_categories.h"
#include "serialization/serialization_stream.h"
#include "testkit/registry_helpers.h"
#include "testkit/text_message.h"
#include "tests/amqp/broker_fixture.h"
#include "tests/amqp/refused_letter.h"
#include "tests/support/program_run.h"
#include "tests/support/stream_fixture.h"

namespace orvell::msg_svc::amqp::testing {
namespace {

using serialization::SerializationStream;
using zentari::common::serialization::SerializationContext;
using zentari::common::session::SessionType;
using namespace std::chrono_literals;

using ToolRun = program_test::ProgramRun;

// The tool with `arguments` (queue names and scratch paths of the test's own, no quoting
// needed); it bounds its own run (--wait, the carrier's timeouts).
ToolRun runTool(const std::string& arguments) {
  const std::string err = ::testing::TempDir() + uniqueName("wire-dump-err");
  const std::string command = std::string(ORVELL_WIRE_DUMP) + " " + arguments + " 2>" + err;
  ToolRun run;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char chunk[4096];
  for (std::size_t got = 0; (got = fread(chunk, 1, sizeof chunk, pipe)) > 0;) run.out.append(chunk, got);
  const int status = pclose(pipe);
  if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  run.err = program_test::fileText(err);
  std::remove(err.c_str());
  return run;
}

// The wire message ids of the "# message ID: what" lines that say `what`.
std::vector<std::string> idsThat(const std::string& out, const std::string& what) {
  std::vector<std::string> ids;
  const std::regex line("# message ([0-9]+): " + what);
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) ids.push_back((*it)[1]);
  return ids;
}

class WireDumpTest : public BrokerTest {
 protected:
  void SetUp() override {
    BrokerTest::SetUp();
    carrierFile = ::testing::TempDir() + uniqueName("wire-dump-url");
    std::ofstream(carrierFile) << "# the suite's broker\n" << url << '\n';
  }
  void TearDown() override { std::remove(carrierFile.c_str()); }

  std::string carrierFile;
};

TEST_F(WireDumpTest, ListsADeadLetterKeepingItAndRequeuesItToBeHandledOnce) {
  const msg_svc::testing::ScopedExchangeApi api(boost::make_shared<exchange::ExchangeApi>("wire-dump-test"));
  RefusedLetter letter;
  ASSERT_NO_FATAL_FAILURE(letter.send(url, names, "a message of a newer peer"));
  const std::string deadLetters = deadLetterExchangeOf(letter.serverOptions);

  // The idle wait also covers the broker's taking back of what the previous run's reader
  // held unacknowledged at its end.
  const std::string reading = "--carrier-file " + carrierFile + " --queue " + deadLetters + " --wait 3000";
  // Listed and left where it is: a second listing shows it again.
  std::string id;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE("listing " + std::to_string(pass + 1));
    const ToolRun listing = runTool(reading);
    ASSERT_EQ(listing.exitCode, 0) << listing.err;
    const auto kept = idsThat(listing.out, "kept in " + deadLetters);
    ASSERT_EQ(kept.size(), 1u) << listing.out;
    id = kept.front();
    EXPECT_NE(listing.out.find("a message of a newer peer"), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("Routing"), std::string::npos) << listing.out;
  }
  EXPECT_EQ(letter.handled.load(), 0);

  // The fix, then the message chosen by its id: handled once.
  letter.giveTheServerTheSerializer();
  const ToolRun requeue = runTool(reading + " --requeue " + id);
  ASSERT_EQ(requeue.exitCode, 0) << requeue.err;
  EXPECT_EQ(idsThat(requeue.out, "requeued"), std::vector<std::string>{id}) << requeue.out;
  ASSERT_TRUE(eventually([&] { return letter.handled.load() == 1; }, 10s));

  // The dead-letter queue is empty, and nothing was handled twice.
  const ToolRun empty = runTool(reading);
  EXPECT_EQ(empty.exitCode, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(letter.handled.load(), 1);

  letter.end();
}

// A body that is no wire message (the server's carrier dead-letters those too) cannot be
// printed or copied: the pass stops at it with exit code 1, and it stays in the queue.
TEST_F(WireDumpTest, LeavesABodyThatIsNoWireMessageInTheQueue) {
  const std::string queue = uniqueName("wire-dump-q") + ".dead-letter";
  const std::string reading = "--carrier-file " + carrierFile + " --queue " + queue + " --wait 300";
  ASSERT_EQ(runTool(reading).exitCode, 0);  // declares the queue, finds it empty
  publishRaw(url, queue, "not a wire message");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass + 1));
    const ToolRun run = runTool(reading);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("is no wire message; it stays there"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

// Each exits 2 and names the cause on stderr, the password never shown.
TEST_F(WireDumpTest, RefusesBadFlagsAndABrokerItCannotUse) {
  const std::string queue = " --queue " + uniqueName("wire-dump-q");
  const struct {
    std::string arguments;
    std::string said;
  } cases[] = {
      {"--carrier-file " + carrierFile + queue + " --bogus 1", "--bogus: unknown flag"},
      {"--carrier-file " + carrierFile + queue + " --wait soon", "--wait: 'soon' is not a number"},
      {"--carrier-file " + carrierFile + queue + " --requeue 1,x", "--requeue: 'x' is not a number"},
      {"--carrier-file " + carrierFile, "--queue: the queue to read is needed"},
      {"--carrier-file " + carrierFile + queue + " --queue", "--queue: needs a value"},
      {queue, "--carrier: a broker is needed"},
      {"--carrier-file /nonexistent/url" + queue, "--carrier-file: cannot read /nonexistent/url"},
      {"--carrier amqp://user:secret-word@127.0.0.1:1/" + queue, "127.0.0.1:1"},
      {"--carrier http://user:secret-word@127.0.0.1/" + queue, "not an amqp:// or amqps:// URL"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun run = runTool(c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("secret-word"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing

// A server killed in the middle of a session and started again on the same handled-keys
// store, against the suite's broker: the requests it took but had not acknowledged come
// back to the next server, which must answer every one of them and hand none to its
// handler again that the store recorded as done.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"
#include "tests/amqp/broker_fixture.h"
#include "tests/support/carrier_frames.h"

extern char** environ;

namespace orvell::msg_svc::amqp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One run of the server program; killed (and reaped) when it is still running at the end.
class ServerProcess {
 public:
  // Its standard output goes to `out` when one is named.
  explicit ServerProcess(const std::vector<std::string>& arguments, const fs::path& out = {}) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (!out.empty()) {
      ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
  }
  ~ServerProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // Waits for the process to end, at most `timeout`; its wait status, or -1.
  int waitFor(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!reaped_ && std::chrono::steady_clock::now() < until) {
      if (::waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
      if (!reaped_) std::this_thread::sleep_for(10ms);
    }
    return reaped_ ? status_ : -1;
  }

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  bool reaped_ = false;
};

// How often each id appears in the lines of `text`.
std::map<unsigned long, int> idCounts(std::istream&& text) {
  std::map<unsigned long, int> ids;
  for (std::string line; std::getline(text, line);) ++ids[std::stoul(line)];
  return ids;
}

std::size_t lineCount(const fs::path& log) {
  std::ifstream in(log);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// What the server program's --list prints: the ids the store holds.
std::map<unsigned long, int> storedIds(const fs::path& store, const fs::path& out) {
  ServerProcess list({ORVELL_DEDUP_SERVER, "--list", store.string()}, out);
  const int status = list.waitFor(30s);
  EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the store could not be listed";
  return idCounts(std::ifstream(out));
}

class DedupRestartTest : public BrokerTest {};

// The first server dies at the start of its 200th handler call, with all 400 requests
// taken and the replies of the last ones handled still unconfirmed; the second runs on the
// same store. No request may be lost (every one gets a reply), and one may be handled
// twice only if the store had not recorded it: a recorded one is never handed on again.
TEST_F(DedupRestartTest, AServerKilledMidSessionAndStartedAgainOnItsStoreLosesNothingAndRepeatsNothingRecorded) {
  constexpr unsigned long total = 400;
  constexpr int killAt = 200;
  const fs::path dir = fs::temp_directory_path() / uniqueName("orvell-dedup-restart");
  fs::create_directories(dir);
  const fs::path urlFile = dir / "url";
  { std::ofstream(urlFile) << url << "\n"; }
  fs::permissions(urlFile, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path log = dir / "handled";
  const fs::path store = dir / "store";

  // The replies come back to a stream of the test's own.
  AmqpOptions replyOptions;
  replyOptions.url = url;
  replyOptions.queue = names.clientQueue;
  std::shared_ptr<AmqpMessageStream> replies = AmqpMessageStream::create(replyOptions);
  std::mutex lock;
  std::map<unsigned long, int> replied;
  replies->readAllMessages([&](std::unique_ptr<zentari::carrier::message::Message>&& wire, bool canceled) {
    if (canceled || !wire) return;
    std::lock_guard<std::mutex> guard(lock);
    ++replied[wire->messageID];
  });
  const auto repliedTo = [&] {
    std::lock_guard<std::mutex> guard(lock);
    return replied.size();
  };

  // Every request is in the server's queue before the first server starts, so that it
  // takes far more than it handles before it dies.
  AmqpOptions clientOptions;
  clientOptions.url = url;
  clientOptions.queues = {names.serverQueue};
  clientOptions.plainRoutingKey = names.serverQueue;  // through the default exchange
  std::shared_ptr<AmqpMessageStream> client = AmqpMessageStream::create(clientOptions);
  for (unsigned long id = 1; id <= total; ++id) {
    for (auto& frame : carrier_test::bracketFrames(id, "J")) client->writeFrame(frame);
  }
  ASSERT_TRUE(client->flush());
  client->terminate();
  client.reset();

  const auto server = [&](int kill) {
    return std::vector<std::string>{ORVELL_DEDUP_SERVER, urlFile.string(), names.serverQueue,    names.clientQueue,
                                    store.string(),      log.string(),     std::to_string(kill), "30"};
  };
  {
    ServerProcess first(server(killAt));
    const int status = first.waitFor(30s);
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the first server did not die at its " << killAt << "th request";
  }
  ASSERT_EQ(lineCount(log), static_cast<std::size_t>(killAt - 1));
  const std::map<unsigned long, int> recorded = storedIds(store, dir / "recorded");
  {
    ServerProcess second(server(0));
    ASSERT_TRUE(eventually([&] { return repliedTo() == total; }, 30s))
        << "replies to " << repliedTo() << " of " << total << " requests";
    std::this_thread::sleep_for(300ms);  // room for a copy handed on twice to show up
  }
  replies->terminate();
  releaseOnThisThread(replies, replies);

  const std::map<unsigned long, int> handled = idCounts(std::ifstream(log));
  EXPECT_EQ(handled.size(), total) << "requests never handled";
  std::size_t again = 0;
  for (const auto& [id, times] : handled) {
    EXPECT_LE(times, 2) << "request " << id;
    if (times > 1) {
      ++again;
      EXPECT_EQ(recorded.count(id), 0u) << "request " << id << " was recorded and handled again";
    }
  }
  std::printf("recorded at the kill: %zu of %d handled; handled again: %zu\n", recorded.size(), killAt - 1, again);
  fs::remove_all(dir);
}

// A store whose data file is damaged does not stop the server: the stream sets it aside,
// starts a new one and says so once, naming the folder; the next stream on it hears nothing.
// A second stream on a folder held by a live one is refused, naming the folder.
TEST_F(DedupRestartTest, ADamagedStoreIsReportedOnceAndAFolderHoldsOneStream) {
  const fs::path store = fs::temp_directory_path() / uniqueName("orvell-damaged-store");
  fs::create_directories(store);
  { std::ofstream(store / "data.mdb", std::ios::binary) << std::string(12288, 'x'); }
  std::mutex lock;
  std::vector<std::string> damaged;
  AmqpOptions options = names.serverSide(url);
  options.handledKeysStore = store.string();
  options.onReport = [&](const zentari::carrier::stream::TransportException& report) {
    if (std::string(report.category()) != category::handledKeysStoreDamaged) return;
    std::lock_guard<std::mutex> guard(lock);
    damaged.push_back(report.what());
  };
  {
    std::shared_ptr<AmqpMessageStream> stream = AmqpMessageStream::create(options);
    {
      std::lock_guard<std::mutex> guard(lock);
      ASSERT_EQ(damaged.size(), 1u);
      EXPECT_NE(damaged[0].find(store.string()), std::string::npos) << damaged[0];
    }
    try {
      AmqpMessageStream::create(options)->terminate();
      ADD_FAILURE() << "a second stream opened the folder";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(store.string()), std::string::npos) << error.what();
    }
    stream->terminate();
  }
  AmqpMessageStream::create(options)->terminate();
  std::lock_guard<std::mutex> guard(lock);
  EXPECT_EQ(damaged.size(), 1u) << "reported again";
  fs::remove_all(store);
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing

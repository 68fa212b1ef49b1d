// A server killed in the middle of a session and started again on the same handled-keys
// store, against the suite's broker: the requests it handled but had not yet acknowledged
// come back to the next server, which must not hand them to its handler again.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
  ServerProcess(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~ServerProcess() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool started() const { return pid_ > 0; }
  // Waits for the process to end, at most `timeout`; its wait status, or -1.
  int waitFor(std::chrono::milliseconds timeout) {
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

// How often each id appears in the log file.
std::map<unsigned long, int> handledIds(const fs::path& log) {
  std::map<unsigned long, int> ids;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) ++ids[std::stoul(line)];
  return ids;
}

std::size_t lineCount(const fs::path& log) {
  std::ifstream in(log);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

class DedupRestartTest : public BrokerTest {};

TEST_F(DedupRestartTest, AServerKilledMidSessionAndStartedAgainOnItsStoreHandlesNothingTwice) {
  constexpr unsigned long total = 400;
  constexpr int killAt = 200;
  const fs::path dir = fs::temp_directory_path() / uniqueName("orvell-dedup-restart");
  fs::create_directories(dir);
  const fs::path urlFile = dir / "url";
  { std::ofstream(urlFile) << url << "\n"; }
  fs::permissions(urlFile, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path log = dir / "handled";
  const fs::path store = dir / "store";

  // Every request is in the server's queue before the first server starts, so that it
  // takes far more than it handles before it dies.
  AmqpOptions clientOptions;
  clientOptions.url = url;
  clientOptions.queues = {names.serverQueue};
  clientOptions.plainRoutingKey = names.serverQueue;  // through the default exchange
  const auto client = AmqpMessageStream::create(clientOptions);
  for (unsigned long id = 1; id <= total; ++id) {
    for (auto& frame : carrier_test::bracketFrames(id, "J")) client->writeFrame(frame);
  }
  ASSERT_TRUE(client->flush());
  client->terminate();

  const auto server = [&](int kill) {
    return std::vector<std::string>{ORVELL_DEDUP_SERVER,
                                    urlFile.string(),
                                    names.serverQueue,
                                    store.string(),
                                    log.string(),
                                    std::to_string(kill),
                                    "30"};
  };
  {
    ServerProcess first(server(killAt));
    ASSERT_TRUE(first.started());
    const int status = first.waitFor(30s);
    ASSERT_TRUE(status != -1 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the first server did not die at its " << killAt << "th request";
  }
  EXPECT_EQ(lineCount(log), static_cast<std::size_t>(killAt - 1));
  {
    ServerProcess second(server(0));
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(eventually([&] { return lineCount(log) >= total; }, 30s))
        << "only " << lineCount(log) << " of " << total << " requests handled";
    std::this_thread::sleep_for(300ms);  // room for a copy handed on twice to show up
  }
  const std::map<unsigned long, int> ids = handledIds(log);
  EXPECT_EQ(ids.size(), total) << "requests lost";
  for (const auto& [id, times] : ids) EXPECT_EQ(times, 1) << "request " << id << " handled " << times << " times";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::testing

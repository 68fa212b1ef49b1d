// The send watchdog on a socket pair whose reader reads nothing: a send blocked on the
// full buffer is ended by the socket's shutdown once it has lasted longer than the limit;
// sends that finish, and a socket with no send under way, are left alone.
#include "amqp/detail/send_watchdog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace orvell::msg_svc::amqp::detail {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Two connected sockets, closed at the end; the test writes to `writer`, nobody reads `reader`.
struct SocketPair {
  SocketPair() {
    int fds[2];
    EXPECT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    writer = fds[0];
    reader = fds[1];
  }
  ~SocketPair() {
    ::close(writer);
    ::close(reader);
  }
  // Fills the writer's buffer without blocking.
  void fill() const {
    const int flags = ::fcntl(writer, F_GETFL);
    ::fcntl(writer, F_SETFL, flags | O_NONBLOCK);
    const std::string chunk(4096, 'x');
    while (::send(writer, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
    ::fcntl(writer, F_SETFL, flags);
  }
  int writer = -1;
  int reader = -1;
};

TEST(SendWatchdog, ABlockedSendEndsOnceItHasLastedLongerThanTheLimit) {
  SocketPair pair;
  pair.fill();
  SendWatchdog watchdog(pair.writer, 200ms);
  const auto start = Clock::now();
  ssize_t sent = 0;
  {
    const SendWatchdog::Sending sending(&watchdog);
    const std::string more(4096, 'y');
    sent = ::send(pair.writer, more.data(), more.size(), MSG_NOSIGNAL);  // blocks: the buffer is full
  }
  const auto lasted = Clock::now() - start;
  EXPECT_EQ(-1, sent);
  EXPECT_EQ(EPIPE, errno);
  EXPECT_TRUE(watchdog.fired());
  EXPECT_GE(lasted, 200ms);
  EXPECT_LT(lasted, 5s);
}

TEST(SendWatchdog, SendsThatFinishAndAnIdleSocketAreLeftAlone) {
  SocketPair pair;
  SendWatchdog watchdog(pair.writer, 50ms);
  for (int i = 0; i < 3; ++i) {
    const SendWatchdog::Sending sending(&watchdog);
    EXPECT_EQ(1, ::send(pair.writer, "x", 1, MSG_NOSIGNAL));
  }
  std::this_thread::sleep_for(200ms);  // idle, well past the limit
  EXPECT_FALSE(watchdog.fired());
  EXPECT_EQ(1, ::send(pair.writer, "x", 1, MSG_NOSIGNAL)) << "the socket still works";
}

}  // namespace
}  // namespace orvell::msg_svc::amqp::detail

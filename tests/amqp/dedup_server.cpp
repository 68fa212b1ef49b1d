// A server process for the restart test of the handled-keys store: it consumes one queue
// with one completion thread and the store in a given folder, appends the wire message id
// of each message its handler is handed to a log file, and kills itself outright (SIGKILL)
// at the start of the n-th handler call, before logging it, like a server that dies in the
// middle of a session. It ends after the given seconds otherwise.
// Usage: orvell_amqp_dedup_server URL_FILE QUEUE STORE_DIR LOG_FILE KILL_AT SECONDS
//   KILL_AT 0: never.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "amqp/amqp_message_stream.h"
#include "amqp/amqp_options.h"

namespace amqp = orvell::msg_svc::amqp;
namespace message = orvell::zentari::carrier::message;

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s URL_FILE QUEUE STORE_DIR LOG_FILE KILL_AT SECONDS\n", argv[0]);
    return 2;
  }
  std::string url;
  std::getline(std::ifstream(argv[1]), url);
  const int killAt = std::atoi(argv[5]);
  const int seconds = std::atoi(argv[6]);
  const int log = ::open(argv[4], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) return 3;

  amqp::AmqpOptions options;
  options.url = url;
  options.queue = argv[2];
  options.completionThreads = 1;
  options.prefetch = 1000;
  options.handledKeysStore = argv[3];
  try {
    const auto stream = amqp::AmqpMessageStream::create(options);
    std::atomic<int> handed{0};
    stream->readAllMessages([&](std::unique_ptr<message::Message>&& wire, bool canceled) {
      if (canceled || !wire) return;
      if (++handed == killAt) ::raise(SIGKILL);
      const std::string line = std::to_string(wire->messageID) + "\n";
      if (::write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stream->terminate();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dedup server: %s\n", error.what());
    return 1;
  }
  return 0;
}

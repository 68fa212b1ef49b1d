// A server process for the restart test of the handled-keys store. It consumes one queue
// with one completion thread and the store in a given folder; for each request its handler
// is handed it appends the request's wire message id to a log file and publishes a reply
// (the same wire message id) to the reply queue. At the start of the n-th handler call it
// kills itself outright (SIGKILL), like a server that dies in the middle of a session, with
// replies of the calls before still on their way. It ends after the given seconds
// otherwise. With --list it prints the wire message ids the store holds, one a line.
// Usage: orvell_amqp_dedup_server URL_FILE QUEUE REPLY_QUEUE STORE_DIR LOG_FILE KILL_AT SECONDS
//        orvell_amqp_dedup_server --list STORE_DIR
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
#include "amqp/detail/handled_key_store.h"
#include "tests/support/carrier_frames.h"

namespace amqp = orvell::msg_svc::amqp;
namespace message = orvell::zentari::carrier::message;

namespace {

// The ids of the keys ("<sender>:<wire message id>") the store holds.
int list(const char* storeDir) {
  const amqp::detail::HandledKeyStore store(storeDir, 1u << 20, std::chrono::hours(24));
  for (const std::string& key : store.keys()) std::printf("%s\n", key.substr(key.rfind(':') + 1).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--list") return list(argv[2]);
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s URL_FILE QUEUE REPLY_QUEUE STORE_DIR LOG_FILE KILL_AT SECONDS\n", argv[0]);
    return 2;
  }
  std::string url;
  std::getline(std::ifstream(argv[1]), url);
  const int killAt = std::atoi(argv[6]);
  const int seconds = std::atoi(argv[7]);
  const int log = ::open(argv[5], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) return 3;

  amqp::AmqpOptions options;
  options.url = url;
  options.queue = argv[2];
  options.queues = {argv[3]};
  options.plainRoutingKey = argv[3];  // replies through the default exchange
  options.completionThreads = 1;
  options.prefetch = 1000;
  options.handledKeysStore = argv[4];
  try {
    const auto stream = amqp::AmqpMessageStream::create(options);
    std::atomic<int> handed{0};
    stream->readAllMessages([&](std::unique_ptr<message::Message>&& wire, bool canceled) {
      if (canceled || !wire) return;
      if (++handed == killAt) ::raise(SIGKILL);
      const std::string line = std::to_string(wire->messageID) + "\n";
      if (::write(log, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::abort();
      for (auto& frame : carrier_test::bracketFrames(wire->messageID, "J")) stream->writeFrame(frame);
    });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stream->terminate();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dedup server: %s\n", error.what());
    return 1;
  }
  return 0;
}

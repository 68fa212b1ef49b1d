// In-memory connected carrier stream pair (see loopback.h).
#include "testkit/loopback.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "dispatch/detail/read_dispatcher.h"
#include "testkit/categories.h"
#include "testkit/frame_assembler.h"

namespace orvell::msg_svc::testkit {

// State of one end, shared by the stream object and its completion threads so that the
// threads never need the stream itself. Ends refer to each other weakly. Reads follow the
// carriers' read contract (dispatch/detail/read_dispatcher.h).
struct LoopbackMessageStream::Core {
  explicit Core(std::uint64_t pairId) : reads(dispatch::ReadDispatcher::Settings{{}, pairId, {}}) {}

  // Write side: frames written on this end. Lock order: writeLock before the reads' lock.
  std::mutex writeLock;
  FrameAssembler assembler;
  bool writeClosed = false;
  bool refusedSinceFlush = false;  // a message refused here since the last flush()
  std::weak_ptr<Core> peer;        // set before the pair is handed out

  // Read side: messages for this end and the reads waiting for them.
  dispatch::ReadDispatcher reads;
  std::atomic<bool> destroyed{false};  // the stream object of this end is gone

  mutable std::mutex reportLock;
  std::vector<stream::TransportException> reports;

  std::atomic<unsigned long> framesWritten{0};
  std::atomic<unsigned long> dropped{0};
  std::atomic<unsigned long> assemblerErrors{0};
  std::atomic<unsigned long> reportCount{0};

  // Terminates the end: writes refused, pending reads canceled, waiting messages
  // dropped. `stop` also lets this end's completion threads run out once nothing is left
  // to hand out. True for the call that closed the end for writing.
  bool close(bool stop) {
    bool first = false;
    {
      std::lock_guard<std::mutex> guard(writeLock);
      first = !writeClosed;
      writeClosed = true;
      assembler.reset();
    }
    dropped += stop ? reads.stop() : reads.terminate();
    return first;
  }

  // False, counting nothing, when this end's stream object is gone: the writer counts it.
  bool enqueue(std::unique_ptr<Message> message) {
    if (destroyed) return false;
    if (!reads.push(std::move(message))) ++dropped;
    return true;
  }

  // NOLINTNEXTLINE(performance-unnecessary-value-param): the thread owns the core while it runs
  static void serve(std::shared_ptr<Core> core) { core->reads.serve(); }
};

// The completion threads of both ends, owned by the pair.
struct LoopbackPair::Threads {
  std::uint64_t id = dispatch::ReadDispatcher::newGroup();
  std::shared_ptr<LoopbackMessageStream::Core> cores[2];
  std::vector<std::thread> threads;

  // Terminates both ends and lets the threads run out once nothing is left to hand out;
  // joins them unless this is one of them. Cancellations queued after they were gone run
  // here.
  void stop() {
    for (const auto& core : cores) core->close(true);
    if (cores[0]->reads.onServingThread()) return;
    for (auto& thread : threads) {
      if (thread.joinable()) thread.join();
    }
    for (const auto& core : cores) core->reads.runUnserved();
  }
};

LoopbackPair makeLoopbackPair(LoopbackOptions options) {
  if (options.completionThreads == 0) {
    throw std::invalid_argument("makeLoopbackPair: at least one completion thread per end");
  }
  LoopbackPair pair;
  pair.threads_ = std::make_unique<LoopbackPair::Threads>();
  auto& threads = *pair.threads_;
  for (auto& core : threads.cores) core = std::make_shared<LoopbackMessageStream::Core>(threads.id);
  threads.cores[0]->peer = threads.cores[1];
  threads.cores[1]->peer = threads.cores[0];
  pair.client = std::make_shared<LoopbackMessageStream>(LoopbackMessageStream::Key{}, threads.cores[0]);
  pair.server = std::make_shared<LoopbackMessageStream>(LoopbackMessageStream::Key{}, threads.cores[1]);
  // A failure to start a thread ends the pair (the destructor joins those started).
  threads.threads.reserve(2 * options.completionThreads);
  for (const auto& core : threads.cores) {
    for (std::size_t i = 0; i < options.completionThreads; ++i) {
      core->reads.countServer();
      try {
        threads.threads.emplace_back(&LoopbackMessageStream::Core::serve, core);
      } catch (...) {
        core->reads.uncountServer();
        throw;
      }
    }
  }
  return pair;
}

LoopbackPair::LoopbackPair() noexcept = default;

LoopbackPair::LoopbackPair(LoopbackPair&& other) noexcept
    : client(std::move(other.client)), server(std::move(other.server)), threads_(std::move(other.threads_)) {}

LoopbackPair& LoopbackPair::operator=(LoopbackPair&& other) noexcept {
  if (this != &other) {
    end();
    client = std::move(other.client);
    server = std::move(other.server);
    threads_ = std::move(other.threads_);
  }
  return *this;
}

LoopbackPair::~LoopbackPair() { end(); }

void LoopbackPair::terminate() {
  if (threads_) threads_->stop();
}

void LoopbackPair::end() noexcept {
  terminate();
  if (!threads_) return;
  // Only left joinable on one of the pair's own threads, which cannot join itself.
  for (auto& thread : threads_->threads) {
    if (thread.joinable()) thread.detach();
  }
  threads_.reset();
}

LoopbackMessageStream::LoopbackMessageStream(Key, std::shared_ptr<Core> core) : core_(std::move(core)) {}

LoopbackMessageStream::~LoopbackMessageStream() {
  core_->close(true);
  core_->destroyed = true;
  if (core_->reads.onServingThread()) return;
  core_->reads.waitQuiet();
}

void LoopbackMessageStream::writeFrame(std::unique_ptr<framing::Frame>& frame) {
  if (!frame) throw std::invalid_argument("LoopbackMessageStream::writeFrame: empty frame");
  // The peer's queue is filled under this end's write lock so that messages completed by
  // concurrent writers reach the peer in the order their end frames were written.
  std::lock_guard<std::mutex> guard(core_->writeLock);
  if (core_->writeClosed) {
    throw stream::TransportException("LoopbackMessageStream: write on a terminated stream", stream::Severity::Error,
                                     category::loopbackTerminated, frame->messageID);
  }
  const unsigned long errorsBefore = core_->assembler.errorCount();
  std::unique_ptr<MultiMessage> done = core_->assembler.add(std::move(frame));
  ++core_->framesWritten;
  core_->assemblerErrors += core_->assembler.errorCount() - errorsBefore;
  if (!done) return;
  if (done->rootFrameIndex == 0) {
    // The peer could not read it: refused here, where the writer's carrier reports go, and
    // the next flush() says so, as a carrier's does for a message it did not send.
    core_->refusedSinceFlush = true;
    reportError(stream::TransportException(
        "LoopbackMessageStream: message " + std::to_string(done->messageID) + " (\"" + done->messageName +
            "\") has no root frame (a tagged ProtobufMsg or JsonMsg frame); it was not sent",
        stream::Severity::Error, category::loopbackNoRootFrame, done->messageID));
    return;
  }
  const std::shared_ptr<Core> peer = core_->peer.lock();
  if (!peer || !peer->enqueue(std::move(done))) ++core_->dropped;
}

bool LoopbackMessageStream::flush() {
  std::lock_guard<std::mutex> guard(core_->writeLock);
  const bool refused = std::exchange(core_->refusedSinceFlush, false);
  return !core_->writeClosed && !refused;
}

bool LoopbackMessageStream::terminate() {
  // Once the lock is released, a completion thread may run the cancellation of a read
  // whose handler holds the last reference to this end: this object, and with it core_,
  // can then go away before the notification. The local reference keeps the core.
  const std::shared_ptr<Core> core = core_;
  return core->close(false);
}

unsigned long LoopbackMessageStream::errorCount() const {
  return core_->reportCount + core_->assemblerErrors + core_->reads.handlerFailures();
}

void LoopbackMessageStream::reportError(const stream::TransportException& error) {
  std::lock_guard<std::mutex> guard(core_->reportLock);
  core_->reports.push_back(error);
  ++core_->reportCount;
}

void LoopbackMessageStream::readMessageAsync(ReadAsyncHandler&& handler) {
  if (!handler) throw std::invalid_argument("LoopbackMessageStream::readMessageAsync: empty handler");
  // As in terminate(): the read may complete, and release this end, before the call returns.
  const std::shared_ptr<Core> core = core_;
  core->reads.readOnce(std::move(handler));
}

void LoopbackMessageStream::readAllMessages(ReadAsyncHandler&& handler) {
  if (!handler) throw std::invalid_argument("LoopbackMessageStream::readAllMessages: empty handler");
  const std::shared_ptr<Core> core = core_;  // see readMessageAsync
  core->reads.readAll(std::move(handler));
}

bool LoopbackMessageStream::waitIdle(std::chrono::milliseconds timeout) const { return core_->reads.waitIdle(timeout); }

bool LoopbackMessageStream::waitDelivered(unsigned long count, std::chrono::milliseconds timeout) const {
  return core_->reads.waitDelivered(count, timeout);
}

unsigned long LoopbackMessageStream::framesWritten() const noexcept { return core_->framesWritten; }
unsigned long LoopbackMessageStream::messagesDelivered() const noexcept { return core_->reads.delivered(); }
unsigned long LoopbackMessageStream::messagesDropped() const noexcept { return core_->dropped; }
unsigned long LoopbackMessageStream::assemblerErrors() const noexcept { return core_->assemblerErrors; }
unsigned long LoopbackMessageStream::handlerFailures() const noexcept { return core_->reads.handlerFailures(); }

std::size_t LoopbackMessageStream::messagesWaiting() const { return core_->reads.messagesWaiting(); }

std::size_t LoopbackMessageStream::pendingReadCount() const { return core_->reads.pendingReadCount(); }

bool LoopbackMessageStream::terminated() const { return core_->reads.terminated(); }

std::vector<stream::TransportException> LoopbackMessageStream::reports() const {
  std::lock_guard<std::mutex> guard(core_->reportLock);
  return core_->reports;
}

}  // namespace orvell::msg_svc::testkit

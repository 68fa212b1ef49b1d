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

#include "testkit/categories.h"
#include "testkit/frame_assembler.h"

namespace orvell::msg_svc::testkit {

namespace {

// The pair whose completion thread this is (0: none). A pair or an end must not wait for
// its own completion threads from one of them.
thread_local std::uint64_t currentPair = 0;
std::atomic<std::uint64_t> pairCount{0};

struct Job {
  MessageStream::ReadAsyncHandler oneShot;
  std::shared_ptr<MessageStream::ReadAsyncHandler> continuous;
  std::unique_ptr<Message> message;
  bool canceled = false;

  void run() {
    if (oneShot) {
      oneShot(std::move(message), canceled);
    } else {
      (*continuous)(std::move(message), canceled);
    }
  }
};

Job cancellation(MessageStream::ReadAsyncHandler handler) {
  Job job;
  job.oneShot = std::move(handler);
  job.canceled = true;
  return job;
}

Job cancellation(std::shared_ptr<MessageStream::ReadAsyncHandler> handler) {
  Job job;
  job.continuous = std::move(handler);
  job.canceled = true;
  return job;
}

}  // namespace

// State of one end, shared by the stream object and its completion threads so that the
// threads never need the stream itself. Ends refer to each other weakly.
struct LoopbackMessageStream::Core {
  // Write side: frames written on this end. Lock order: writeLock before any end's lock.
  std::mutex writeLock;
  FrameAssembler assembler;
  bool writeClosed = false;
  std::weak_ptr<Core> peer;  // set before the pair is handed out

  // Read side: messages for this end and the reads waiting for them.
  mutable std::mutex lock;
  std::condition_variable work;
  mutable std::condition_variable progress;
  std::deque<std::unique_ptr<Message>> inbox;
  std::deque<ReadAsyncHandler> oneShots;
  std::shared_ptr<ReadAsyncHandler> continuous;
  std::deque<Job> cancellations;
  std::vector<stream::TransportException> reports;
  std::size_t running = 0;
  std::size_t serving = 0;  // completion threads still serving this end
  bool terminated = false;
  bool stopping = false;
  bool destroyed = false;    // the stream object of this end is gone
  std::uint64_t pairId = 0;  // the pair whose threads serve this end

  std::atomic<unsigned long> framesWritten{0};
  std::atomic<unsigned long> delivered{0};
  std::atomic<unsigned long> dropped{0};
  std::atomic<unsigned long> assemblerErrors{0};
  std::atomic<unsigned long> handlerFailures{0};
  std::atomic<unsigned long> reportCount{0};

  bool closedLocked() const { return terminated || stopping; }
  bool deliverableLocked() const { return !inbox.empty() && (!oneShots.empty() || continuous); }
  bool idleLocked() const { return running == 0 && cancellations.empty() && !deliverableLocked(); }

  // Moves every pending read into the cancellation queue and discards waiting messages;
  // the messages are returned so they are destroyed outside the lock.
  std::deque<std::unique_ptr<Message>> closeReadsLocked() {
    for (auto& handler : oneShots) cancellations.push_back(cancellation(std::move(handler)));
    oneShots.clear();
    if (continuous) cancellations.push_back(cancellation(std::move(continuous)));
    continuous.reset();
    dropped += inbox.size();
    return std::exchange(inbox, {});
  }

  bool onOwnCompletionThread() const { return currentPair == pairId; }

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
    std::deque<std::unique_ptr<Message>> discarded;
    std::deque<Job> unserved;
    {
      std::lock_guard<std::mutex> guard(lock);
      terminated = true;
      stopping = stopping || stop;
      discarded = closeReadsLocked();
      unserved = unservedLocked();
    }
    work.notify_all();
    discarded.clear();
    runNow(std::move(unserved));
    return first;
  }

  // Queues a cancellation for the completion threads. With none left, the queued ones are
  // handed back to be run by the caller, outside the lock.
  std::deque<Job> cancelLocked(Job job) {
    cancellations.push_back(std::move(job));
    return unservedLocked();
  }
  std::deque<Job> unservedLocked() { return serving == 0 ? std::exchange(cancellations, {}) : std::deque<Job>{}; }

  void runNow(std::deque<Job> jobs) {
    for (Job& job : jobs) {
      try {
        job.run();
      } catch (...) {
        ++handlerFailures;
      }
      job = Job{};
    }
  }

  // False, counting nothing, when this end's stream object is gone: the writer counts it.
  bool enqueue(std::unique_ptr<Message> message) {
    {
      std::lock_guard<std::mutex> guard(lock);
      if (destroyed) return false;
      if (!closedLocked()) {
        inbox.push_back(std::move(message));
        work.notify_one();
        return true;
      }
      ++dropped;
    }
    message.reset();
    return true;
  }

  static void serve(std::shared_ptr<Core> core) {
    currentPair = core->pairId;
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> guard(core->lock);
        core->work.wait(guard,
                        [&] { return core->stopping || !core->cancellations.empty() || core->deliverableLocked(); });
        if (!core->cancellations.empty()) {
          job = std::move(core->cancellations.front());
          core->cancellations.pop_front();
        } else if (core->deliverableLocked()) {
          job.message = std::move(core->inbox.front());
          core->inbox.pop_front();
          if (!core->oneShots.empty()) {
            job.oneShot = std::move(core->oneShots.front());
            core->oneShots.pop_front();
          } else {
            job.continuous = core->continuous;
          }
        } else {
          --core->serving;  // stopping, nothing left to hand out
          core->progress.notify_all();
          return;
        }
        ++core->running;
      }
      const bool delivery = !job.canceled;
      bool failed = false;
      try {
        job.run();
      } catch (...) {
        failed = true;
      }
      // Released before the job counts as done, outside the lock: the handler may own the
      // last reference to a stream, this end's included.
      job = Job{};
      {
        std::lock_guard<std::mutex> guard(core->lock);
        --core->running;
        if (delivery) ++core->delivered;
        if (failed) ++core->handlerFailures;
      }
      core->progress.notify_all();
    }
  }
};

// The completion threads of both ends, owned by the pair.
struct LoopbackPair::Threads {
  std::uint64_t id = ++pairCount;
  std::shared_ptr<LoopbackMessageStream::Core> cores[2];
  std::vector<std::thread> threads;

  // Terminates both ends and lets the threads run out once nothing is left to hand out;
  // joins them unless this is one of them. Cancellations queued after they were gone run
  // here.
  void stop() {
    for (const auto& core : cores) core->close(true);
    if (currentPair == id) return;
    for (auto& thread : threads) {
      if (thread.joinable()) thread.join();
    }
    for (const auto& core : cores) {
      std::deque<Job> left;
      {
        std::lock_guard<std::mutex> guard(core->lock);
        left = core->unservedLocked();
      }
      core->runNow(std::move(left));
    }
  }
};

LoopbackPair makeLoopbackPair(LoopbackOptions options) {
  if (options.completionThreads == 0) {
    throw std::invalid_argument("makeLoopbackPair: at least one completion thread per end");
  }
  LoopbackPair pair;
  pair.threads_ = std::make_unique<LoopbackPair::Threads>();
  auto& threads = *pair.threads_;
  for (auto& core : threads.cores) {
    core = std::make_shared<LoopbackMessageStream::Core>();
    core->pairId = threads.id;
  }
  threads.cores[0]->peer = threads.cores[1];
  threads.cores[1]->peer = threads.cores[0];
  pair.client = std::make_shared<LoopbackMessageStream>(LoopbackMessageStream::Key{}, threads.cores[0]);
  pair.server = std::make_shared<LoopbackMessageStream>(LoopbackMessageStream::Key{}, threads.cores[1]);
  // A failure to start a thread ends the pair (the destructor joins those started).
  threads.threads.reserve(2 * options.completionThreads);
  for (const auto& core : threads.cores) {
    for (std::size_t i = 0; i < options.completionThreads; ++i) {
      {
        std::lock_guard<std::mutex> guard(core->lock);
        ++core->serving;
      }
      try {
        threads.threads.emplace_back(&LoopbackMessageStream::Core::serve, core);
      } catch (...) {
        std::lock_guard<std::mutex> guard(core->lock);
        --core->serving;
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
  std::unique_lock<std::mutex> guard(core_->lock);
  core_->destroyed = true;
  if (core_->onOwnCompletionThread()) return;
  core_->progress.wait(guard, [&] { return core_->running == 0 && core_->cancellations.empty(); });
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
    // The peer could not read it: refused here, where the writer's carrier reports go.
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
  return !core_->writeClosed;
}

bool LoopbackMessageStream::terminate() {
  // Once the lock is released, a completion thread may run the cancellation of a read
  // whose handler holds the last reference to this end: this object, and with it core_,
  // can then go away before the notification. The local reference keeps the core.
  const std::shared_ptr<Core> core = core_;
  return core->close(false);
}

unsigned long LoopbackMessageStream::errorCount() const {
  return core_->reportCount + core_->assemblerErrors + core_->handlerFailures;
}

void LoopbackMessageStream::reportError(const stream::TransportException& error) {
  std::lock_guard<std::mutex> guard(core_->lock);
  core_->reports.push_back(error);
  ++core_->reportCount;
}

void LoopbackMessageStream::readMessageAsync(ReadAsyncHandler&& handler) {
  if (!handler) throw std::invalid_argument("LoopbackMessageStream::readMessageAsync: empty handler");
  // As in terminate(): the read may complete, and release this end, before the notify.
  const std::shared_ptr<Core> core = core_;
  std::deque<Job> unserved;
  {
    std::lock_guard<std::mutex> guard(core->lock);
    if (core->closedLocked()) {
      unserved = core->cancelLocked(cancellation(std::move(handler)));
    } else {
      core->oneShots.push_back(std::move(handler));
    }
  }
  core->work.notify_one();
  core->runNow(std::move(unserved));
}

void LoopbackMessageStream::readAllMessages(ReadAsyncHandler&& handler) {
  if (!handler) throw std::invalid_argument("LoopbackMessageStream::readAllMessages: empty handler");
  const std::shared_ptr<Core> core = core_;  // see readMessageAsync
  std::deque<Job> unserved;
  {
    std::lock_guard<std::mutex> guard(core->lock);
    auto shared = std::make_shared<ReadAsyncHandler>(std::move(handler));
    if (core->closedLocked()) {
      unserved = core->cancelLocked(cancellation(std::move(shared)));
    } else {
      if (core->continuous) core->cancellations.push_back(cancellation(std::move(core->continuous)));
      core->continuous = std::move(shared);
    }
  }
  core->work.notify_all();
  core->runNow(std::move(unserved));
}

bool LoopbackMessageStream::waitIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(core_->lock);
  return core_->progress.wait_for(guard, timeout, [&] { return core_->idleLocked(); });
}

bool LoopbackMessageStream::waitDelivered(unsigned long count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> guard(core_->lock);
  return core_->progress.wait_for(guard, timeout, [&] { return core_->delivered >= count; });
}

unsigned long LoopbackMessageStream::framesWritten() const noexcept { return core_->framesWritten; }
unsigned long LoopbackMessageStream::messagesDelivered() const noexcept { return core_->delivered; }
unsigned long LoopbackMessageStream::messagesDropped() const noexcept { return core_->dropped; }
unsigned long LoopbackMessageStream::assemblerErrors() const noexcept { return core_->assemblerErrors; }
unsigned long LoopbackMessageStream::handlerFailures() const noexcept { return core_->handlerFailures; }

std::size_t LoopbackMessageStream::messagesWaiting() const {
  std::lock_guard<std::mutex> guard(core_->lock);
  return core_->inbox.size();
}

std::size_t LoopbackMessageStream::pendingReadCount() const {
  std::lock_guard<std::mutex> guard(core_->lock);
  return core_->oneShots.size() + (core_->continuous ? 1 : 0);
}

bool LoopbackMessageStream::terminated() const {
  std::lock_guard<std::mutex> guard(core_->lock);
  return core_->terminated;
}

std::vector<stream::TransportException> LoopbackMessageStream::reports() const {
  std::lock_guard<std::mutex> guard(core_->lock);
  return core_->reports;
}

}  // namespace orvell::msg_svc::testkit

// The AMQP carrier stream's writers: frames gathered into the body of their bracket, the
// finished body handed to the I/O thread through the bounded write queue, and flush()
// waiting for the confirms (see amqp_message_stream.h).
#include "amqp/detail/amqp_message_stream_core.h"

#include <unistd.h>

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

#include "amqp/amqp_categories.h"
#include "amqp/amqp_message_stream.h"

namespace orvell::msg_svc::amqp {

namespace framing = zentari::carrier::framing;
namespace stream = zentari::carrier::stream;
using stream::Severity;
using stream::TransportException;
using Core = AmqpMessageStream::Core;

namespace {

// A finished message that is not published: one report, and the next flush() fails.
void refuseMessage(Core& core, const std::string& text, const char* category, unsigned long id) {
  core.report(text, category, id);
  std::lock_guard<std::mutex> guard(core.confirmLock);
  core.failedSinceFlush = true;
}

}  // namespace

void Core::wake() {
  if (ioSleeping.exchange(false)) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
  }
}

void Core::enqueue(Outgoing out) {
  {
    std::unique_lock<std::mutex> guard(outLock);
    const bool room = outSpace.wait_for(guard, options.writeQueueWait,
                                        [&] { return outbox.size() < options.writeQueueCapacity || ioStop.load(); });
    if (room && !ioStop) {
      {
        std::lock_guard<std::mutex> confirmGuard(confirmLock);
        ++unsettled;
      }
      outbox.push_back(std::move(out));
      outWork = true;
      guard.unlock();
      wake();
      return;
    }
  }
  if (ioStop) {
    report("AmqpCarrier: stream terminated before the message was published", category::kTerminated, out.wireId);
  } else {
    report("AmqpCarrier: no room in the write queue within the wait", category::kWriteQueueFull, out.wireId);
  }
  std::lock_guard<std::mutex> guard(confirmLock);
  failedSinceFlush = true;
}

void AmqpMessageStream::writeFrame(std::unique_ptr<framing::Frame>& frame) {
  if (!frame) throw std::invalid_argument("AmqpMessageStream::writeFrame: empty frame");
  Core& core = *core_;
  if (core.writeClosed) {
    throw TransportException("AmqpCarrier: write on a terminated stream", Severity::Error, category::kTerminated,
                             frame->messageID);
  }
  const unsigned long id = frame->messageID;
  detail::GatheredMessage done;
  const detail::MessageGatherer::Outcome outcome = core.gatherer.add(*frame, done);
  frame.reset();
  switch (outcome) {
    case detail::MessageGatherer::Outcome::Taken: return;
    case detail::MessageGatherer::Outcome::Orphan:
      core.report("AmqpCarrier: a frame of a message whose start frame was not written here",
                  category::kFrameOutsideMessage, id);
      return;
    case detail::MessageGatherer::Outcome::NoRoot:
      refuseMessage(core, "AmqpCarrier: the message has no root frame (a tagged ProtobufMsg or JsonMsg frame)",
                    category::kNoRootFrame, id);
      return;
    case detail::MessageGatherer::Outcome::Refused:
      // Not published: the far side would refuse it after the broker had confirmed it.
      refuseMessage(core, done.refusal, done.refusalCategory, id);
      return;
    case detail::MessageGatherer::Outcome::Complete: break;
  }
  if (!done.destination) {
    refuseMessage(core, "AmqpCarrier: no destination for the message (no routing frame, no plain destination)",
                  category::kNoDestination, id);
    return;
  }
  detail::Outgoing out;
  out.wireId = id;
  out.body = std::move(done.body);
  out.destination = std::move(*done.destination);
  out.key = core.sender + ":" + std::to_string(id);
  core.enqueue(std::move(out));
}

bool AmqpMessageStream::flush() {
  Core& core = *core_;
  std::unique_lock<std::mutex> guard(core.confirmLock);
  const bool settled =
      core.settledCv.wait_for(guard, core.options.flushTimeout, [&] { return core.unsettled == 0 || core.ioStop; });
  const bool failed = std::exchange(core.failedSinceFlush, false);
  return settled && !failed && !core.ioStop;
}

}  // namespace orvell::msg_svc::amqp

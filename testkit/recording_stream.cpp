// Recording carrier stream (see recording_stream.h).
#include "testkit/recording_stream.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "dispatch/detail/pending_reads.h"
#include "testkit/categories.h"
#include "testkit/frame_assembler.h"

namespace orvell::msg_svc::testkit {

using framing::Frame;
using framing::FrameType;

namespace {

// Copies what a test may want to know into a plain value, so the record stays readable after the
// frame has gone to the stream, back to its caller or out of existence. The braces fill
// OfferedFrame by position, so their order must follow the struct's fields. Text is looked for in
// a StringFrame only once the TaggedFrame branch is reached; a frame that matches no cast keeps an
// empty tag and text.
OfferedFrame describe(const Frame& frame, OfferedFrame::Outcome outcome) {
  OfferedFrame out{frame.type(), frame.streamId(), frame.messageID, frame.frameIndex(), {}, {}, outcome};
  if (auto* start = dynamic_cast<const framing::StartMessage*>(&frame)) {
    out.tag = start->tag();
    out.text = start->startText();
  } else if (auto* end = dynamic_cast<const framing::EndMessage*>(&frame)) {
    out.tag = end->tag();
  } else if (auto* tagged = dynamic_cast<const framing::TaggedFrame*>(&frame)) {
    out.tag = tagged->tag();
    if (auto* text = dynamic_cast<const framing::StringFrame*>(&frame)) out.text = text->dataString();
  }
  return out;
}

}  // namespace

RecordingMessageStream::RecordingMessageStream(RecordingOptions options)
    : options_(std::move(options)), reads_(std::make_unique<dispatch::PendingReads>()) {}
// Defined here, where PendingReads is a complete type: the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
RecordingMessageStream::~RecordingMessageStream() = default;

void RecordingMessageStream::writeFrame(std::unique_ptr<Frame>& frame) {
  if (!frame) throw std::invalid_argument("RecordingMessageStream::writeFrame: empty frame");
  std::function<void()> thrower;
  bool fail = false;
  unsigned long failedMessageID = 0;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Counted before the comparison, so the first call is number 1. Refused and failing calls
    // count too, while an empty pointer has thrown already and does not shift the numbering.
    ++writeCalls_;
    // Equality makes the failure a single event: with failWriteAt 3, calls 1 and 2 go the normal
    // way, call 3 fails and call 4 is normal again. A number already passed never fires.
    if (options_.failWriteAt != 0 && writeCalls_ == options_.failWriteAt) {
      fail = true;
      failedMessageID = frame->messageID;
      // A copy, so the callable stays intact even if failWriteAt() replaces the option while this
      // call runs it unlocked.
      thrower = options_.failWriteThrower;
      offered_.push_back(describe(*frame, OfferedFrame::Outcome::Threw));
    } else if (options_.takeFrames) {
      // Must come before the move on the next line, which leaves `frame` null.
      offered_.push_back(describe(*frame, OfferedFrame::Outcome::Taken));
      frames_.push_back(std::move(frame));
    } else {
      offered_.push_back(describe(*frame, OfferedFrame::Outcome::Refused));
    }
  }
  if (!fail) return;
  // Outside the lock: a test thrower may inspect the stream.
  if (thrower) thrower();
  throw stream::TransportException("RecordingMessageStream: injected write failure", stream::Severity::Error,
                                   category::recordingInjectedFailure, failedMessageID);
}

bool RecordingMessageStream::flush() {
  std::lock_guard<std::mutex> guard(lock_);
  ++flushCalls_;
  return options_.flushResult;
}

bool RecordingMessageStream::terminate() {
  std::lock_guard<std::mutex> guard(lock_);
  ++terminateCalls_;
  return options_.terminateResult;
}

unsigned long RecordingMessageStream::errorCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reports_.size();
}

void RecordingMessageStream::reportError(const stream::TransportException& error) {
  std::lock_guard<std::mutex> guard(lock_);
  reports_.push_back(error);
}

void RecordingMessageStream::readMessageAsync(ReadAsyncHandler&& handler) {
  if (!handler) throw std::invalid_argument("RecordingMessageStream::readMessageAsync: empty handler");
  std::lock_guard<std::mutex> guard(lock_);
  reads_->addOnce(std::move(handler));
}

void RecordingMessageStream::readAllMessages(ReadAsyncHandler&& handler) {
  if (!handler) throw std::invalid_argument("RecordingMessageStream::readAllMessages: empty handler");
  // Declared outside the locked block so that the old handler can be called after the unlock. The
  // mutex is not recursive: a handler that used this stream under the lock would deadlock. By the
  // time the old handler hears of its cancellation, the new one is already in place.
  dispatch::ReadCall replaced;
  {
    std::lock_guard<std::mutex> guard(lock_);
    replaced = reads_->setContinuous(std::move(handler));
  }
  if (replaced) replaced(nullptr, true);
}

void RecordingMessageStream::setTakeFrames(bool take) {
  std::lock_guard<std::mutex> guard(lock_);
  options_.takeFrames = take;
}

void RecordingMessageStream::setFlushResult(bool result) {
  std::lock_guard<std::mutex> guard(lock_);
  options_.flushResult = result;
}

void RecordingMessageStream::setTerminateResult(bool result) {
  std::lock_guard<std::mutex> guard(lock_);
  options_.terminateResult = result;
}

// The number is absolute, not relative to this call: after 5 writes, pass writeCalls() + 1, here
// 6, to fail the next one. Number and thrower change under one lock, so a writer never pairs the
// new number with the old thrower.
void RecordingMessageStream::failWriteAt(std::size_t call, std::function<void()> thrower) {
  std::lock_guard<std::mutex> guard(lock_);
  options_.failWriteAt = call;
  options_.failWriteThrower = std::move(thrower);
}

bool RecordingMessageStream::deliver(std::unique_ptr<Message> message) {
  dispatch::ReadCall call;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // Only the choice of the read is locked. The handler runs afterwards from a local, so it may
    // queue its next read or write to this stream.
    call = reads_->pick();
  }
  if (!call) return false;
  call(std::move(message), false);
  return true;
}

std::size_t RecordingMessageStream::cancelReads() {
  std::vector<dispatch::ReadCall> calls;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The batch is fixed before the first handler runs, so a read queued by one of these handlers
    // is neither canceled in this round nor counted in the result.
    calls = reads_->takeAll();
  }
  for (const dispatch::ReadCall& call : calls) call(nullptr, true);
  return calls.size();
}

std::size_t RecordingMessageStream::pendingReadCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reads_->count();
}

bool RecordingMessageStream::hasContinuousRead() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reads_->hasContinuous();
}

std::size_t RecordingMessageStream::frameCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  return frames_.size();
}

// The returned vector is a snapshot, but its pointers refer to the live frames. Later writes may
// reallocate frames_, which moves the owning pointers and not the frames themselves.
std::vector<const Frame*> RecordingMessageStream::frames() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<const Frame*> out;
  out.reserve(frames_.size());
  for (const auto& frame : frames_) out.push_back(frame.get());
  return out;
}

std::vector<OfferedFrame> RecordingMessageStream::offered() const {
  std::lock_guard<std::mutex> guard(lock_);
  return offered_;
}

std::vector<stream::TransportException> RecordingMessageStream::reports() const {
  std::lock_guard<std::mutex> guard(lock_);
  return reports_;
}

std::vector<std::unique_ptr<Frame>> RecordingMessageStream::takeFrames() {
  std::lock_guard<std::mutex> guard(lock_);
  return std::exchange(frames_, {});
}

std::unique_ptr<MultiMessage> RecordingMessageStream::takeAsMultiMessage() {
  // Both searches finish before anything is moved, which is what lets the early returns leave
  // frames_ as it was.
  std::lock_guard<std::mutex> guard(lock_);
  // Same bracket rules as the assembler, so the assembler is certain to close a message.
  const auto start = std::find_if(frames_.begin(), frames_.end(), [](const auto& frame) {
    return frame->type() == FrameType::Start && dynamic_cast<const framing::StartMessage*>(frame.get());
  });
  if (start == frames_.end()) return nullptr;
  // Starts from the start frame, so an earlier stray end frame is not matched: in End, Start, End
  // the bracket is frames 1 to 2, counted from 0.
  const auto end =
      std::find_if(start, frames_.end(), [](const auto& frame) { return frame->type() == FrameType::End; });
  if (end == frames_.end()) return nullptr;

  FrameAssembler assembler;
  std::unique_ptr<MultiMessage> message;
  // Runs from the very first frame, not from `start`; leading frames are fed to the assembler as
  // well. For Data, Start, Data, End, Start it adds frames 0 to 3 and leaves the last Start for a
  // later bracket.
  for (auto it = frames_.begin(); it != end + 1; ++it) {
    if (auto done = assembler.add(std::move(*it))) message = std::move(done);
  }
  // The loop left null pointers in these slots. They must go before the lock is released, or
  // frames() would hand out nulls.
  frames_.erase(frames_.begin(), end + 1);
  return message;
}

std::size_t RecordingMessageStream::writeCalls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return writeCalls_;
}

std::size_t RecordingMessageStream::flushCalls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return flushCalls_;
}

std::size_t RecordingMessageStream::terminateCalls() const {
  std::lock_guard<std::mutex> guard(lock_);
  return terminateCalls_;
}

}  // namespace orvell::msg_svc::testkit

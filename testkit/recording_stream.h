// Test kit: a carrier message stream for tests (a test double of the carrier): records
// every frame and every reported error instead of sending anything, and lets the test
// complete pending reads itself with deliver(). All operations are thread-safe; read
// handlers run on the thread that calls deliver() or cancelReads(), never under the
// stream's lock.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testkit/carrier.h"
#include "testkit/export.h"

namespace orvell::msg_svc::dispatch {
class PendingReads;
}  // namespace orvell::msg_svc::dispatch

namespace orvell::msg_svc::testkit {

/// What writeFrame was offered, kept as a value so tests can read it while writers run.
struct ORVELL_TESTKIT_API OfferedFrame {
  /// What became of the frame.
  enum class Outcome {
    Taken,    ///< recorded; the stream owns it (see RecordingMessageStream::frames())
    Refused,  ///< left with the caller (RecordingOptions::takeFrames off)
    Threw     ///< the injected write failure (RecordingOptions::failWriteAt); left with the caller
  };

  framing::FrameType type;   ///< Frame::type()
  unsigned int streamId;     ///< Frame::streamId()
  unsigned long messageID;   ///< Frame::messageID
  unsigned long frameIndex;  ///< Frame::frameIndex()
  std::string tag;           ///< of a start, end or tagged frame, else empty
  std::string text;          ///< of a string frame, or the start text of a start frame, else empty
  Outcome outcome;           ///< what writeFrame did with it
};

/// How a RecordingMessageStream answers; each can be changed while it runs.
struct ORVELL_TESTKIT_API RecordingOptions {
  bool takeFrames = true;       ///< false: leave every frame with the caller (still described)
  bool flushResult = true;      ///< what flush() returns
  bool terminateResult = true;  ///< what terminate() returns
  /// 1-based number of the writeFrame call that fails (0: none). The call runs
  /// failWriteThrower, or throws a TransportException when no thrower is given; the frame
  /// stays with the caller.
  std::size_t failWriteAt = 0;
  /// Run, outside the stream's lock, by the failing writeFrame call; what it throws passes
  /// to the writer. When it returns, the call throws a TransportException (category
  /// "RecordingMessageStream::InjectedFailure", the frame's message id).
  std::function<void()> failWriteThrower;
};

/// A carrier message stream that records instead of sending (see the top of
/// testkit/recording_stream.h). Every operation is thread-safe; read handlers run on the
/// thread that calls deliver(), cancelReads() or readAllMessages(), never under the lock.
class ORVELL_TESTKIT_API RecordingMessageStream : public MessageStream {
 public:
  /// A stream with nothing recorded that answers as `options` say.
  explicit RecordingMessageStream(RecordingOptions options = {});
  /// Destroys the recorded frames; handlers still pending are destroyed without a call.
  ~RecordingMessageStream() override;

  /// Describes the frame in offered() and takes it over (unless takeFrames is off or this
  /// is the failing call). Throws std::invalid_argument for an empty pointer (nothing is
  /// recorded), and on the failing call what RecordingOptions::failWriteAt says.
  void writeFrame(std::unique_ptr<framing::Frame>& frame) override;
  /// Counts the call and answers the configured result.
  bool flush() override;
  /// Counts the call and answers the configured result; pending reads stay pending (use
  /// cancelReads()).
  bool terminate() override;
  /// The number of reportError calls.
  unsigned long errorCount() const override;
  /// Records a copy of the failure (see reports()).
  void reportError(const stream::TransportException& error) override;
  ///@{
  /// Queues a one-shot read, or sets the continuous read, until deliver() or cancelReads().
  /// Both throw std::invalid_argument for an empty handler. A second continuous read
  /// replaces the first, whose handler is canceled at once on the calling thread.
  void readMessageAsync(ReadAsyncHandler&& handler) override;
  void readAllMessages(ReadAsyncHandler&& handler) override;
  ///@}

  /// Sets RecordingOptions::takeFrames for the writes that follow.
  void setTakeFrames(bool take);
  /// Sets what flush() answers.
  void setFlushResult(bool result);
  /// Sets what terminate() answers.
  void setTerminateResult(bool result);
  /// Makes writeFrame call number `call` (counted from the stream's creation, 1-based; 0:
  /// none) fail, running `thrower` first (see RecordingOptions::failWriteAt).
  void failWriteAt(std::size_t call, std::function<void()> thrower = {});

  /// Completes the oldest one-shot read, else the continuous read, on the calling thread.
  /// Returns false (and destroys the message) when no read is pending. What the handler
  /// throws passes to the caller.
  bool deliver(std::unique_ptr<Message> message);
  /// Calls every pending handler with (empty, true) on the calling thread; returns how many
  /// were canceled.
  std::size_t cancelReads();
  /// One-shot reads waiting, plus 1 for a continuous read.
  std::size_t pendingReadCount() const;
  /// Whether a continuous read is set.
  bool hasContinuousRead() const;

  /// \name Inspection
  /// Taken frames are never changed or removed except by takeFrames() and
  /// takeAsMultiMessage(), so the pointers from frames() stay valid until those calls.
  ///@{
  /// The number of taken frames held.
  std::size_t frameCount() const;
  /// The taken frames held, in write order; the stream keeps owning them.
  std::vector<const framing::Frame*> frames() const;
  /// Every frame writeFrame was offered, in call order, with its outcome.
  std::vector<OfferedFrame> offered() const;
  /// Copies of the failures given to reportError, oldest first.
  std::vector<stream::TransportException> reports() const;
  /// Hands over the taken frames held, in write order; none are held afterwards.
  std::vector<std::unique_ptr<framing::Frame>> takeFrames();
  /// Assembles the taken frames up to the first complete start/end bracket into a closed
  /// MultiMessage and removes them (frames before the bracket's start frame are
  /// discarded). Returns empty, touching nothing, when no complete bracket is recorded.
  std::unique_ptr<MultiMessage> takeAsMultiMessage();

  /// The number of writeFrame calls, the injected failure included (not those with an
  /// empty pointer).
  std::size_t writeCalls() const;
  /// The number of flush() calls.
  std::size_t flushCalls() const;
  /// The number of terminate() calls.
  std::size_t terminateCalls() const;
  ///@}

 private:
  mutable std::mutex lock_;
  RecordingOptions options_;
  std::size_t writeCalls_ = 0;
  std::size_t flushCalls_ = 0;
  std::size_t terminateCalls_ = 0;
  std::vector<std::unique_ptr<framing::Frame>> frames_;
  std::vector<OfferedFrame> offered_;
  std::vector<stream::TransportException> reports_;
  std::unique_ptr<dispatch::PendingReads> reads_;  // the carriers' pick rule, kept internal
};

}  // namespace orvell::msg_svc::testkit

// Test kit: a carrier message stream for tests (a test double of the carrier): records
// every frame and every reported error instead of sending anything, and lets the test
// complete pending reads itself with deliver(). All operations are thread-safe; read
// handlers run on the thread that calls deliver() or cancelReads(), never under the
// stream's lock.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testkit/carrier.h"
#include "testkit/export.h"

namespace orvell::msg_svc::testkit {

// What writeFrame was offered, kept as a value so tests can read it while writers run.
struct ORVELL_TESTKIT_API OfferedFrame {
  enum class Outcome { Taken, Refused, Threw };

  framing::FrameType type;
  unsigned int streamId;
  unsigned long messageID;
  unsigned long frameIndex;
  std::string tag;   // of a start, end or tagged frame, else empty
  std::string text;  // of a string frame, or the start text of a start frame, else empty
  Outcome outcome;
};

struct ORVELL_TESTKIT_API RecordingOptions {
  bool takeFrames = true;  // false: leave every frame with the caller (still described)
  bool flushResult = true;
  bool terminateResult = true;
  // 1-based number of the writeFrame call that fails (0: none). The call runs
  // failWriteThrower, or throws a TransportException when no thrower is given; the frame
  // stays with the caller.
  std::size_t failWriteAt = 0;
  std::function<void()> failWriteThrower;
};

class ORVELL_TESTKIT_API RecordingMessageStream : public MessageStream {
 public:
  explicit RecordingMessageStream(RecordingOptions options = {});
  ~RecordingMessageStream() override;

  // Throws std::invalid_argument for an empty pointer (nothing is recorded).
  void writeFrame(std::unique_ptr<framing::Frame>& frame) override;
  bool flush() override;
  // Counts the call and answers the configured result; pending reads stay pending (use
  // cancelReads()).
  bool terminate() override;
  unsigned long errorCount() const override;
  void reportError(const stream::TransportException& error) override;
  // Both throw std::invalid_argument for an empty handler. A second continuous read
  // replaces the first, whose handler is canceled at once.
  void readMessageAsync(ReadAsyncHandler&& handler) override;
  void readAllMessages(ReadAsyncHandler&& handler) override;

  // Configuration while running.
  void setTakeFrames(bool take);
  void setFlushResult(bool result);
  void setTerminateResult(bool result);
  void failWriteAt(std::size_t call, std::function<void()> thrower = {});

  // Completes the oldest one-shot read, else the continuous read, on the calling thread.
  // Returns false (and destroys the message) when no read is pending.
  bool deliver(std::unique_ptr<Message> message);
  // Calls every pending handler with (empty, true); returns how many were canceled.
  std::size_t cancelReads();
  std::size_t pendingReadCount() const;
  bool hasContinuousRead() const;

  // Inspection. Taken frames are never changed or removed except by takeFrames() and
  // takeAsMultiMessage(), so the pointers from frames() stay valid until those calls.
  std::size_t frameCount() const;
  std::vector<const framing::Frame*> frames() const;
  std::vector<OfferedFrame> offered() const;
  std::vector<stream::TransportException> reports() const;
  std::vector<std::unique_ptr<framing::Frame>> takeFrames();
  // Assembles the taken frames up to the first complete start/end bracket into a closed
  // MultiMessage and removes them (frames before the bracket's start frame are
  // discarded). Returns empty, touching nothing, when no complete bracket is recorded.
  std::unique_ptr<MultiMessage> takeAsMultiMessage();

  std::size_t writeCalls() const;
  std::size_t flushCalls() const;
  std::size_t terminateCalls() const;

 private:
  mutable std::mutex lock_;
  RecordingOptions options_;
  std::size_t writeCalls_ = 0;
  std::size_t flushCalls_ = 0;
  std::size_t terminateCalls_ = 0;
  std::vector<std::unique_ptr<framing::Frame>> frames_;
  std::vector<OfferedFrame> offered_;
  std::vector<stream::TransportException> reports_;
  std::deque<ReadAsyncHandler> oneShotReads_;
  std::shared_ptr<ReadAsyncHandler> continuousRead_;
};

}  // namespace orvell::msg_svc::testkit

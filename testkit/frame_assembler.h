// Receive-side framing of the test kit's carrier doubles (a real carrier does its own).
// Turns the frames written on one stream, in write order, into closed MultiMessages, one
// per start/end bracket, and records where the root message frame and the routing frame
// are. Used by the loopback pair and the recording stream, and by a user's own carrier
// double; not thread-safe on its own: its owner serializes calls.
#pragma once

#include <memory>

#include "testkit/carrier.h"
#include "testkit/export.h"

namespace orvell::msg_svc::testkit {

/// Assembles the frames of one stream, in write order, into closed MultiMessages, one per
/// start/end bracket: messageID and messageName are the start frame's message id and tag,
/// rootFrameIndex the position of the first frame framing::isRootFrame accepts,
/// routingFrameIndex that of the first Routing frame (0: none for either). A start-typed
/// frame that is not a StartMessage is payload. Not synchronised: its owner serializes calls.
class ORVELL_TESTKIT_API FrameAssembler {
 public:
  /// An assembler outside any bracket, with no errors counted.
  FrameAssembler() = default;
  ///@{
  /// Not copyable: an open bracket has one owner.
  FrameAssembler(const FrameAssembler&) = delete;
  FrameAssembler& operator=(const FrameAssembler&) = delete;
  ///@}

  /// Takes the frame over. Returns the closed message when the frame is an end frame that
  /// closes an open bracket, otherwise empty. A start frame while a bracket is open drops
  /// the unfinished bracket; a frame outside any bracket is dropped. Both count as errors.
  /// Throws std::invalid_argument for an empty pointer.
  std::unique_ptr<MultiMessage> add(std::unique_ptr<framing::Frame> frame);

  /// Discards an unfinished bracket (a stream that stops mid-message); returns whether
  /// there was one. Not counted as an error.
  bool reset() noexcept;

  /// Whether a start frame has opened a bracket that no end frame has closed yet.
  bool inBracket() const noexcept { return open_ != nullptr; }
  /// Unfinished brackets dropped by a later start frame.
  unsigned long droppedBrackets() const noexcept { return droppedBrackets_; }
  /// Frames dropped because no bracket was open.
  unsigned long strayFrames() const noexcept { return strayFrames_; }
  /// droppedBrackets() + strayFrames().
  unsigned long errorCount() const noexcept { return droppedBrackets_ + strayFrames_; }

 private:
  void open(std::unique_ptr<framing::Frame> start);

  std::unique_ptr<MultiMessage> open_;
  bool haveRoot_ = false;
  bool haveRouting_ = false;
  unsigned long droppedBrackets_ = 0;
  unsigned long strayFrames_ = 0;
};

}  // namespace orvell::msg_svc::testkit

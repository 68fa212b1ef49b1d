// Receive-side framing of the carrier doubles (see frame_assembler.h).
#include "testkit/frame_assembler.h"

#include <stdexcept>
#include <utility>

#include "interfaces/carrier/root_frame.h"

namespace orvell::msg_svc::testkit {

using framing::FrameType;

void FrameAssembler::open(std::unique_ptr<framing::Frame> start) {
  const auto& typed = static_cast<const framing::StartMessage&>(*start);
  open_ = std::make_unique<MultiMessage>(typed.messageID, typed.tag());
  haveRoot_ = false;
  haveRouting_ = false;
  open_->frames.push_back(std::move(start));
}

std::unique_ptr<MultiMessage> FrameAssembler::add(std::unique_ptr<framing::Frame> frame) {
  if (!frame) throw std::invalid_argument("FrameAssembler::add: empty frame");

  // The frame type alone does not say that the object is a StartMessage; a start-typed
  // frame of another class cannot name its message and is treated as payload.
  if (frame->type() == FrameType::Start && dynamic_cast<framing::StartMessage*>(frame.get())) {
    if (open_) ++droppedBrackets_;
    open(std::move(frame));
    return nullptr;
  }
  if (!open_) {
    ++strayFrames_;
    return nullptr;
  }

  const unsigned long position = open_->frames.size();
  if (!haveRoot_ && framing::isRootFrame(*frame)) {
    open_->rootFrameIndex = position;
    haveRoot_ = true;
  }
  if (!haveRouting_ && frame->type() == FrameType::Routing) {
    open_->routingFrameIndex = position;
    haveRouting_ = true;
  }
  const bool closes = frame->type() == FrameType::End;
  open_->frames.push_back(std::move(frame));
  if (!closes) return nullptr;

  open_->closed = true;
  return std::move(open_);
}

bool FrameAssembler::reset() noexcept {
  const bool had = open_ != nullptr;
  open_.reset();
  return had;
}

}  // namespace orvell::msg_svc::testkit

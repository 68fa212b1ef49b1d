// A carrier stream that forwards everything to the real carrier end and keeps the
// one-line description of each frame of the first wire message that passes through it
// (what the session demo prints as an envelope's wire frames).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "interfaces/carrier/frames.h"
#include "interfaces/carrier/message_stream.h"
#include "testkit/forwarding_stream.h"
#include "wire/frame_text.h"

namespace demo {

class TappingStream : public orvell::msg_svc::testkit::ForwardingMessageStream {
 public:
  using Frame = orvell::zentari::carrier::framing::Frame;

  explicit TappingStream(std::shared_ptr<MessageStream> inner) : ForwardingMessageStream(std::move(inner)) {}

  void writeFrame(std::unique_ptr<Frame>& frame) override {
    if (frame && !firstDone_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(tapLock_);
      if (!firstDone_.load(std::memory_order_relaxed)) {
        firstFrames_.push_back(orvell::msg_svc::wire::describe(*frame));
        if (frame->type() == orvell::zentari::carrier::framing::FrameType::End) {
          firstDone_.store(true, std::memory_order_release);
        }
      }
    }
    ForwardingMessageStream::writeFrame(frame);
  }

  std::vector<std::string> firstFrames() const {
    std::lock_guard<std::mutex> lock(tapLock_);
    return firstFrames_;
  }

 private:
  mutable std::mutex tapLock_;
  std::atomic<bool> firstDone_{false};
  std::vector<std::string> firstFrames_;
};

}  // namespace demo

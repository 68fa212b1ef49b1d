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
#include "wire/frame_text.h"

namespace demo {

class TappingStream : public orvell::zentari::carrier::message::MessageStream {
 public:
  using Frame = orvell::zentari::carrier::framing::Frame;
  using TransportException = orvell::zentari::carrier::stream::TransportException;

  explicit TappingStream(std::shared_ptr<MessageStream> inner) : inner_(std::move(inner)) {}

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
    inner_->writeFrame(frame);
  }
  bool flush() override { return inner_->flush(); }
  bool terminate() override { return inner_->terminate(); }
  unsigned long errorCount() const override { return inner_->errorCount(); }
  void reportError(const TransportException& error) override { inner_->reportError(error); }
  void readMessageAsync(ReadAsyncHandler&& handler) override { inner_->readMessageAsync(std::move(handler)); }
  void readAllMessages(ReadAsyncHandler&& handler) override { inner_->readAllMessages(std::move(handler)); }

  std::vector<std::string> firstFrames() const {
    std::lock_guard<std::mutex> lock(tapLock_);
    return firstFrames_;
  }

 private:
  std::shared_ptr<MessageStream> inner_;
  mutable std::mutex tapLock_;
  std::atomic<bool> firstDone_{false};
  std::vector<std::string> firstFrames_;
};

}  // namespace demo

// Frames into bracket bodies with their destinations (see message_gatherer.h).
#include "amqp/detail/message_gatherer.h"

#include <algorithm>

namespace orvell::msg_svc::amqp::detail {

namespace framing = zentari::carrier::framing;

MessageGatherer::Outcome MessageGatherer::add(const framing::Frame& frame, GatheredMessage& done) {
  std::lock_guard<std::mutex> guard(lock_);
  auto bracket =
      std::find_if(brackets_.begin(), brackets_.end(), [&](const Bracket& b) { return b.id == frame.messageID; });
  if (frame.type() == framing::FrameType::Start) {
    if (bracket != brackets_.end()) brackets_.erase(bracket);  // drops that id's unfinished message
    brackets_.emplace_back();
    bracket = std::prev(brackets_.end());
    bracket->id = frame.messageID;
  }
  if (bracket == brackets_.end()) return Outcome::Orphan;
  // Checked here rather than left to the encoder, so that it gets a report of its own.
  if (frame.type() == framing::FrameType::End && !bracket->encoder.hasRootFrame()) {
    brackets_.erase(bracket);
    return Outcome::NoRoot;
  }
  try {
    bracket->encoder.append(frame);
  } catch (...) {
    brackets_.erase(bracket);
    throw;
  }
  if (frame.type() == framing::FrameType::Routing && !bracket->sawRouting) {
    bracket->sawRouting = true;
    if (const auto* text = dynamic_cast<const framing::StringFrame*>(&frame)) {
      bracket->destination = readDestination(text->dataString());
    }
    return Outcome::Taken;
  }
  if (frame.type() != framing::FrameType::End) return Outcome::Taken;
  done.wireId = bracket->id;
  done.body = bracket->encoder.finish();
  if (bracket->sawRouting) {
    done.destination = std::move(bracket->destination);
  } else {
    done.destination = plain_;
  }
  brackets_.erase(bracket);
  return Outcome::Complete;
}

void MessageGatherer::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  brackets_.clear();
}

}  // namespace orvell::msg_svc::amqp::detail

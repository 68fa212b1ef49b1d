// Frames into bracket bodies with their destinations (see message_gatherer.h).
#include "amqp/detail/message_gatherer.h"

#include <algorithm>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "amqp/amqp_categories.h"
#include "wire/wire_categories.h"

namespace orvell::msg_svc::amqp::detail {

namespace framing = zentari::carrier::framing;

MessageGatherer::Outcome MessageGatherer::refuse(Bracket& bracket, GatheredMessage& done, const char* category,
                                                 std::string text) {
  bracket.refused = true;
  bracket.encoder.reset();
  bracket.destination.reset();
  done.wireId = bracket.id;
  done.refusalCategory = category;
  done.refusal = std::move(text);
  return Outcome::Refused;
}

MessageGatherer::Outcome MessageGatherer::readRouting(Bracket& bracket, const framing::Frame& frame,
                                                      GatheredMessage& done) {
  // The receiver decodes the first routing frame of a message (the decoder's routing
  // position) and only a text frame.
  bracket.sawRouting = true;
  const auto* text = dynamic_cast<const framing::StringFrame*>(&frame);
  if (text == nullptr) {
    return refuse(bracket, done, category::routingRefused,
                  "AmqpMessageStream: the routing frame is not a text frame; the receiver could not decode it");
  }
  try {
    bracket.destination = readDestination(text->dataString());
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    return refuse(bracket, done, category::routingRefused,
                  std::string("AmqpMessageStream: the receiver would refuse the routing document: ") + error.what());
  }
  return Outcome::Taken;
}

MessageGatherer::Outcome MessageGatherer::add(const framing::Frame& frame, GatheredMessage& done) {
  std::lock_guard<std::mutex> guard(lock_);
  auto bracket =
      std::find_if(brackets_.begin(), brackets_.end(), [&](const Bracket& b) { return b.id == frame.messageID; });
  bool displaced = false;
  if (frame.type() == framing::FrameType::Start) {
    if (bracket != brackets_.end()) brackets_.erase(bracket);  // drops that id's unfinished message
    if (brackets_.size() >= maxOpen_) {
      // The oldest is the likeliest to be a write that failed and will never end.
      done.wireId = brackets_.front().id;
      brackets_.erase(brackets_.begin());
      displaced = true;
    }
    brackets_.emplace_back(limits_);
    bracket = std::prev(brackets_.end());
    bracket->id = frame.messageID;
  }
  if (bracket == brackets_.end()) return Outcome::Orphan;
  if (bracket->refused) {
    if (frame.type() == framing::FrameType::End) brackets_.erase(bracket);
    return Outcome::Taken;
  }
  // Checked here rather than left to the encoder, so that it gets a report of its own.
  if (frame.type() == framing::FrameType::End && !bracket->encoder.hasRootFrame()) {
    brackets_.erase(bracket);
    return Outcome::NoRoot;
  }
  // The encoder holds the bracket to the receiving decoder's limits, at the frame that
  // crosses one; such a bracket is refused with a report of the carrier's own.
  Outcome outcome = Outcome::Taken;
  try {
    bracket->encoder.append(frame);
  } catch (const zentari::carrier::stream::TransportException& error) {
    const std::string_view reason = error.category();
    if (reason == wire::category::encodeTooManyFrames) {
      outcome = refuse(*bracket, done, category::overLimits,
                       "AmqpMessageStream: the message has more than " + std::to_string(limits_.maxFrames) +
                           " frames, more than the receiver decodes");
    } else if (reason == wire::category::encodeTooLarge) {
      outcome = refuse(*bracket, done, category::overLimits,
                       "AmqpMessageStream: the message's body is larger than " +
                           std::to_string(limits_.maxMessageBytes) + " bytes, more than the receiver decodes");
    } else {
      brackets_.erase(bracket);
      throw;
    }
  } catch (...) {
    brackets_.erase(bracket);
    throw;
  }
  if (outcome == Outcome::Taken && frame.type() == framing::FrameType::Routing && !bracket->sawRouting) {
    outcome = readRouting(*bracket, frame, done);
  }
  if (outcome == Outcome::Refused && frame.type() == framing::FrameType::End) brackets_.erase(bracket);
  if (outcome == Outcome::Taken && displaced) return Outcome::Displaced;
  if (outcome == Outcome::Refused || frame.type() != framing::FrameType::End) return outcome;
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

std::size_t MessageGatherer::openCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return brackets_.size();
}

}  // namespace orvell::msg_svc::amqp::detail

// STAND-IN for the carrier team's wire message types (orvell::zentari::carrier::message).
// A Message owns the frames of one wire message; MultiMessage is what a carrier delivers,
// with the positions of the root message frame and the routing frame.
#pragma once

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "interfaces/carrier/frames.h"
#include "interfaces/standins_export.h"

namespace orvell::zentari::carrier::message {

/// The frames of one wire message, in position order, owned by the message. A carrier
/// fills it and closes it; readers then take frames out with moveFrame. Not synchronised:
/// one thread handles a message at a time.
///
/// Stand-in: this is the interface a deployment's real carrier library provides.
class ORVELL_STANDINS_API Message {
 public:
  /// An empty, open message with identifier 0 and no name.
  Message() = default;
  /// An empty, open message.
  Message(unsigned long messageID, std::string messageName)
      : messageID(messageID), messageName(std::move(messageName)) {}
  /// Destroys the frames still held.
  virtual ~Message();
  ///@{
  /// Not copyable: the frames have one owner.
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ///@}

  /// Takes frame `index` out of the message, leaving an empty slot. Throws
  /// std::out_of_range for a position past the end, std::bad_cast for an empty slot or a
  /// frame of another type, and std::logic_error while the message is still open; the
  /// frame stays in place on every failure.
  template <class T>
  std::unique_ptr<T> moveFrame(std::size_t index) {
    std::unique_ptr<framing::Frame>& slot = frames.at(index);
    T* typed = dynamic_cast<T*>(slot.get());
    if (typed == nullptr) throw std::bad_cast();
    if (!closed) throw std::logic_error("Can't move frames if Message is not closed");
    std::unique_ptr<T> moved(typed);
    static_cast<void>(slot.release());  // the same frame, now owned by moved
    return moved;
  }

  unsigned long messageID = 0;  ///< the identifier of the message's start frame
  std::string messageName;      ///< the serializer tag of its start frame
  bool closed = false;          ///< set once the end frame has arrived; frames move out only then
  std::vector<std::unique_ptr<framing::Frame>> frames;  ///< by position; a taken frame leaves an empty slot

  /// Process-wide source of message identifiers; touched only with atomic RMW operations.
  static std::atomic<unsigned long> idGenerator_;
};

/// What a carrier delivers: a closed Message with the positions of its root message frame
/// and of its routing frame, as the carrier found them (the root frame by
/// framing::isRootFrame).
///
/// Stand-in: this is the interface a deployment's real carrier library provides.
class ORVELL_STANDINS_API MultiMessage : public Message {
 public:
  using Message::Message;
  ~MultiMessage() override;

  unsigned long rootFrameIndex = 0;     ///< 0: no root frame
  unsigned long routingFrameIndex = 0;  ///< 0: no routing frame
};

}  // namespace orvell::zentari::carrier::message

// STAND-IN for the carrier common library's serialization context
// (orvell::zentari::common::serialization). Writers set the message identifier while
// carrier threads read the context, so the identifier is held in an atomic.
#pragma once

#include <atomic>

#include "interfaces/standins_export.h"

namespace orvell::zentari::common::serialization {

/// What a serializer needs to know about the write or read in progress: the identifier of
/// the wire message being written (every frame a serializer writes carries it) and whether
/// end frames repeat the message's tag.
///
/// Stand-in: this is the interface a deployment's real carrier common library provides.
///
/// A SerializationStream owns one, sets the identifier under its write lock for each write
/// and passes it to the serializers it calls; reads from other threads see a whole value.
class ORVELL_STANDINS_API SerializationContext {
 public:
  /// A context whose end frames carry the tag when `sendEndMsgName` is true, holding
  /// message identifier `messageID` (0: none yet; a stream sets its own per write).
  SerializationContext(bool sendEndMsgName, unsigned long messageID)
      : sendEndMsgName_(sendEndMsgName), messageID_(messageID) {}
  ///@{
  /// Copies the flag and the identifier as they are at the time of the call.
  SerializationContext(const SerializationContext& other)
      : sendEndMsgName_(other.sendEndMsgName_), messageID_(other.getMessageID()) {}
  SerializationContext& operator=(const SerializationContext& other) {
    sendEndMsgName_ = other.sendEndMsgName_;
    setMessageID(other.getMessageID());
    return *this;
  }
  ///@}

  /// The identifier of the wire message being written: the message id of every frame a
  /// serializer writes during serialize.
  unsigned long getMessageID() const noexcept { return messageID_.load(std::memory_order_acquire); }
  /// Sets the identifier (the stream does, once per write).
  void setMessageID(unsigned long id) noexcept { messageID_.store(id, std::memory_order_release); }
  /// True when end frames carry the message tag.
  bool sendEndMsgName() const noexcept { return sendEndMsgName_; }

 private:
  bool sendEndMsgName_;
  std::atomic<unsigned long> messageID_;
};

}  // namespace orvell::zentari::common::serialization

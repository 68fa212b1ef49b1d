// STAND-IN for the carrier common library's serialization context
// (orvell::zentari::common::serialization). Writers set the message identifier while
// carrier threads read the context, so the identifier is held in an atomic.
#pragma once

#include <atomic>

#include "interfaces/standins_export.h"

namespace orvell::zentari::common::serialization {

class ORVELL_STANDINS_API SerializationContext {
 public:
  SerializationContext(bool sendEndMsgName, unsigned long messageID)
      : sendEndMsgName_(sendEndMsgName), messageID_(messageID) {}
  SerializationContext(const SerializationContext& other)
      : sendEndMsgName_(other.sendEndMsgName_), messageID_(other.getMessageID()) {}
  SerializationContext& operator=(const SerializationContext& other) {
    sendEndMsgName_ = other.sendEndMsgName_;
    setMessageID(other.getMessageID());
    return *this;
  }

  unsigned long getMessageID() const noexcept { return messageID_.load(std::memory_order_acquire); }
  void setMessageID(unsigned long id) noexcept { messageID_.store(id, std::memory_order_release); }
  // True when end frames carry the message tag.
  bool sendEndMsgName() const noexcept { return sendEndMsgName_; }

 private:
  bool sendEndMsgName_;
  std::atomic<unsigned long> messageID_;
};

}  // namespace orvell::zentari::common::serialization

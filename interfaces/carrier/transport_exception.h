// STAND-IN for the carrier team's stream failure type (orvell::zentari::carrier::stream).
// Every failure of the serialization layer's write and read paths reaches the carrier
// as one of these through MessageStream::reportError.
#pragma once

#include <stdexcept>
#include <string>

#include "interfaces/standins_export.h"

namespace orvell::zentari::carrier::stream {

enum class Severity : int { Error = 0, Warning = 1, Critical = 2 };

class ORVELL_STANDINS_API TransportException : public std::runtime_error {
 public:
  TransportException(const std::string& text, Severity severity, const std::string& category,
                     unsigned long messageID)
      : std::runtime_error(text), severity_(severity), category_(category), messageID_(messageID) {}
  // A copy of other carrying another message identifier.
  TransportException(const TransportException& other, unsigned long messageID)
      : std::runtime_error(other), severity_(other.severity_), category_(other.category_),
        messageID_(messageID) {}
  TransportException(const TransportException&) = default;
  TransportException& operator=(const TransportException&) = default;
  ~TransportException() override;

  Severity severity() const noexcept { return severity_; }
  const std::string& category() const noexcept { return category_; }
  unsigned long messageID() const noexcept { return messageID_; }

 private:
  Severity severity_;
  std::string category_;
  unsigned long messageID_;
};

}  // namespace orvell::zentari::carrier::stream

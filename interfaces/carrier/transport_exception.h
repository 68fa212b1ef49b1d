// STAND-IN for the carrier team's stream failure type (orvell::zentari::carrier::stream).
// Every failure of the serialization layer's write and read paths reaches the carrier
// as one of these through MessageStream::reportError.
#pragma once

#include <stdexcept>
#include <string>

#include "interfaces/standins_export.h"

namespace orvell::zentari::carrier::stream {

/// How bad a transport failure is, as the carrier ranks it.
enum class Severity : int {
  Error = 0,    ///< the operation failed
  Warning = 1,  ///< a lesser failure (the serialization layer raises none)
  Critical = 2  ///< the stream cannot work as configured (for the serialization layer: no routing serializer)
};

/// A failure of the carrier or of a layer on it: the text (what()), a severity, a
/// category naming the kind of failure ("<Class>::<Reason>") and the message identifier
/// concerned (0 when none).
///
/// Stand-in: this is the interface a deployment's real carrier library provides.
class ORVELL_STANDINS_API TransportException : public std::runtime_error {
 public:
  /// The failure text, its severity and category, and the message it concerns.
  TransportException(const std::string& text, Severity severity, const std::string& category, unsigned long messageID)
      : std::runtime_error(text), severity_(severity), category_(category), messageID_(messageID) {}
  /// A copy of other carrying another message identifier.
  TransportException(const TransportException& other, unsigned long messageID)
      : std::runtime_error(other), severity_(other.severity_), category_(other.category_), messageID_(messageID) {}
  ///@{
  /// Copyable, as exceptions are.
  TransportException(const TransportException&) = default;
  TransportException& operator=(const TransportException&) = default;
  ///@}
  ~TransportException() override;

  /// The severity given at construction.
  Severity severity() const noexcept { return severity_; }
  /// The kind of failure, e.g. "SerializationStream::ClosedStream".
  const std::string& category() const noexcept { return category_; }
  /// The message identifier concerned, 0 when none.
  unsigned long messageID() const noexcept { return messageID_; }

 private:
  Severity severity_;
  std::string category_;
  unsigned long messageID_;
};

}  // namespace orvell::zentari::carrier::stream

// The one translation of a failure caught in the stream's write and read paths into the
// TransportException that goes to the carrier. A TransportException keeps its text,
// severity and category; a boost::system::system_error or any other std::exception
// becomes severity Error with its what() and the operation's category for that kind.
// Internal to the library; header-only so that it stays out of the exported symbols.
#pragma once

#include <exception>

#include <boost/system/system_error.hpp>

#include "interfaces/carrier/transport_exception.h"

namespace orvell::msg_svc::serialization::detail {

/// An operation's categories for the failures that are not TransportExceptions already.
struct FailureCategories {
  const char* boostException;  ///< boost::system::system_error
  const char* stdException;    ///< every other std::exception
};

struct CaughtFailure {
  zentari::carrier::stream::TransportException report;
  /// "TransportException", "system_error" or "std::exception": the kind the fast event log notes.
  const char* kind;
};

/// To be called only inside a handler of std::exception: the exception being handled, as
/// the report carrying messageID.
inline CaughtFailure currentFailure(const FailureCategories& categories, unsigned long messageID) {
  using zentari::carrier::stream::Severity;
  using zentari::carrier::stream::TransportException;
  try {
    throw;
  } catch (const TransportException& caught) {
    return {TransportException(caught, messageID), "TransportException"};
  } catch (const boost::system::system_error& caught) {
    return {TransportException(caught.what(), Severity::Error, categories.boostException, messageID), "system_error"};
  } catch (const std::exception& caught) {
    return {TransportException(caught.what(), Severity::Error, categories.stdException, messageID), "std::exception"};
  }
}

}  // namespace orvell::msg_svc::serialization::detail

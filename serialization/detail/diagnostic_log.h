// Diagnostic records of the SerializationStream: the severities it logs at, the record
// emission behind the one-bit mask test, the function trace scope that raises and lowers
// the thread's indentation level, and the compact events of the process-wide fast event
// ring. The ready-made record sites of the write and read paths are in
// serialization/detail/diagnostic_records.h. Everything here is header-only so that it stays out
// of the library's exported symbols.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>

#include <boost/log/core/core.hpp>
#include <boost/log/core/record.hpp>
#include <boost/log/keywords/severity.hpp>
#include <boost/log/sources/record_ostream.hpp>

#include "interfaces/common/fast_logger.h"
#include "interfaces/exchange/message.h"
#include "interfaces/exchange/routing.h"
#include "interfaces/log/diagnostic_logger.h"

namespace orvell::msg_svc::serialization::detail {

using DiagnosticLogger = orvell::log::basic_diagnostic_logger<char>;

constexpr int severityMessage = 8;             // one record per write, read, canceled read
constexpr int severityTraceEntry = 32;         // TraceScope entry
constexpr int severityTraceExit = 64;          // TraceScope exit
constexpr int severityMissingRootFrame = 512;  // wire message without a root frame

// The guard in front of every record site: when it fails, nothing is built or locked.
inline bool severityEnabled(const DiagnosticLogger& logger, int severity) noexcept {
  return (logger.enabledMask() & severity) != 0;
}

// A record at severity with the logger's attributes, or an empty one when logging is
// disabled in the core or the core's filter refuses it. The lock covers only the opening
// (the severity is set per thread, the attribute set is read).
inline boost::log::record openDiagnosticRecord(DiagnosticLogger& logger, int severity) {
  if (!logger.core()->get_logging_enabled()) {
    return boost::log::record();
  }
  std::unique_lock<DiagnosticLogger::threading_model> lock(logger.get_threading_model());
  return logger.open_record_unlocked(boost::log::keywords::severity = severity);
}

// Writes the pieces into an opened record and pushes it. A piece that throws leaves the
// record unpushed and the exception goes on to the caller.
template <class... Pieces>
void writeDiagnosticRecord(DiagnosticLogger& logger, boost::log::record& record, const Pieces&... pieces) {
  const int uncaught = std::uncaught_exceptions();
  {
    boost::log::record_ostream stream(record);
    (stream << ... << pieces);
    stream.flush();
  }
  if (std::uncaught_exceptions() <= uncaught) {
    logger.core()->push_record(std::move(record));
  }
}

// Emits one record. The caller has already tested the severity with severityEnabled.
template <class... Pieces>
void logRecord(DiagnosticLogger& logger, int severity, const Pieces&... pieces) {
  boost::log::record record = openDiagnosticRecord(logger, severity);
  if (record) {
    writeDiagnosticRecord(logger, record, pieces...);
  }
}

// Record pieces printing a message or a routing through their own text output. A message
// pointer may be empty (a write of an empty pointer, a serializer that decoded nothing):
// the record says so instead of dereferencing it.
struct MessageText {
  const exchange::Message* message;
};
struct RoutingText {
  const exchange::Routing& routing;
};

inline std::ostream& operator<<(std::ostream& os, const MessageText& text) {
  if (text.message == nullptr) return os << "<empty message>";
  text.message->toString(os, 0);
  return os;
}
inline std::ostream& operator<<(std::ostream& os, const RoutingText& text) {
  text.routing.toString(os, 0);
  return os;
}

// Function trace of a local scope: an entry record (severity 32) and one indentation
// level more while the scope is open, then an exit record (severity 64) that ends in
// " [throw]" when the scope is left by an exception. Whether the scope traces is decided
// once, at entry; the exit record is not tested against the mask again, so entry and
// exit always pair up in the indentation.
class TraceScope {
 public:
  TraceScope(DiagnosticLogger& logger, const char* function, std::string extra)
      : logger_(logger),
        enteredEnabled_(severityEnabled(logger, severityTraceEntry)),
        function_(function),
        extra_(std::move(extra)),
        uncaught_(std::uncaught_exceptions()) {
    if (!enteredEnabled_) {
      return;
    }
    if (extra_.empty()) {
      logRecord(logger_, severityTraceEntry, function_);
    } else {
      logRecord(logger_, severityTraceEntry, function_, " ", extra_);
    }
    std::int64_t& level = indentLevel();
    level = level < 0 ? 0 : level + 1;
  }

  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

  ~TraceScope() {
    if (!enteredEnabled_) {
      return;
    }
    std::int64_t& level = indentLevel();
    level = level > 0 ? level - 1 : 0;
    // This may run during unwinding: a failure to log the exit must not escape.
    try {
      boost::log::record record = openDiagnosticRecord(logger_, severityTraceExit);
      if (record) {
        const char* mark = std::uncaught_exceptions() > uncaught_ ? " [throw]" : "";
        writeDiagnosticRecord(logger_, record, function_, mark);
      }
    } catch (...) {
    }
  }

 private:
  static std::int64_t& indentLevel() noexcept {
    return orvell::log::detail::indent_attribute::impl::levelHolder::level_;
  }

  DiagnosticLogger& logger_;
  bool enteredEnabled_;
  const char* function_;
  std::string extra_;
  int uncaught_;
};

// Notes a failure in the fast event ring: class, function and kind are literals whose
// addresses are stored; the text is kept by FastLog::save. Called from catch clauses, so
// it never throws: a failing save leaves the event with a zero text value.
inline void fastLogEvent(zentari::common::logging::FastLogger* fastLogger, const char* className,
                         const char* functionName, const char* kind, const std::string& messageText) noexcept {
  using zentari::common::logging::FastLog;
  if (fastLogger == nullptr) {
    return;
  }
  std::uint64_t saved = 0;
  try {
    saved = fastLogger->save(messageText);
  } catch (...) {
    saved = 0;
  }
  if (functionName == nullptr || className == nullptr) {
    return;
  }
  const std::uint64_t n = fastLogger->counter.fetch_add(1, std::memory_order_relaxed);
  FastLog::Entry& entry = fastLogger->ring[n % FastLog::ringSize];
  entry.words[0].store(reinterpret_cast<std::uintptr_t>(className), std::memory_order_relaxed);
  entry.words[1].store(reinterpret_cast<std::uintptr_t>(functionName), std::memory_order_relaxed);
  entry.words[2].store(reinterpret_cast<std::uintptr_t>(kind), std::memory_order_relaxed);
  entry.words[3].store(saved, std::memory_order_relaxed);
}

}  // namespace orvell::msg_svc::serialization::detail

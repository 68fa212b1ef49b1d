// STAND-IN for the service's in-house diagnostic logger (orvell::log), built on Boost.Log.
// A named logger with the severity feature (per-thread level used when a record opens),
// an enabled-severity mask, a lock, and the per-thread indentation level that traced
// operations raise and lower. Records reach the Boost.Log core, where sinks see them
// with the attributes "Severity" (int), "LoggerName" (string) and "Indent" (int64).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <boost/log/sources/severity_logger.hpp>

#include "interfaces/standins_export.h"

namespace orvell::log {

namespace detail::indent_attribute::impl {
struct ORVELL_STANDINS_API levelHolder {
  // One per thread in the whole process, shared by every library using the logger.
  static thread_local std::int64_t level_;
};
}  // namespace detail::indent_attribute::impl

// Process-wide enabled-severity mask of every diagnostic logger (0 at start: all off).
ORVELL_STANDINS_API void setEnabledSeverities(int mask) noexcept;
ORVELL_STANDINS_API int enabledSeverities() noexcept;

template <class CharT>
class basic_diagnostic_logger;

template <>
class ORVELL_STANDINS_API basic_diagnostic_logger<char> : public boost::log::sources::severity_logger_mt<int> {
 public:
  explicit basic_diagnostic_logger(const std::string& name);
  ~basic_diagnostic_logger();

  const std::string& name() const noexcept { return name_; }
  // A severity s is enabled when the mask and s share a bit.
  int enabledMask() const noexcept { return enabledSeverities(); }
  bool enabled(int severity) const noexcept { return (enabledMask() & severity) != 0; }

  // The logger's core, its lock (a reader/writer lock: lock() is exclusive) and the severity
  // feature's record opening without locking, for callers that take the lock themselves.
  using boost::log::sources::severity_logger_mt<int>::core;
  using boost::log::sources::severity_logger_mt<int>::get_threading_model;
  using boost::log::sources::severity_logger_mt<int>::open_record_unlocked;

 private:
  std::string name_;
};

using diagnostic_logger = basic_diagnostic_logger<char>;

}  // namespace orvell::log

// Test fixture: collects the diagnostic records that reach the Boost.Log core while it
// lives. It sets the process-wide enabled-severity mask for its lifetime (restoring the
// previous one afterwards), attaches a sink that keeps each record's severity, message
// text, "LoggerName" and "Indent", and detaches the sink on destruction. An optional
// filter makes the sink refuse records by severity; with no other sink attached the core
// then refuses to open them, which is how tests reach the "filter refused" path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvell::msg_svc::testing {

struct CapturedRecord {
  int severity = 0;
  std::string message;
  std::string loggerName;
  std::int64_t indent = 0;
};

class LogCapture {
 public:
  // True to accept a record of the given severity.
  using Filter = std::function<bool(int severity)>;

  explicit LogCapture(int enabledSeverities, Filter filter = Filter());
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Changes the enabled-severity mask; the destructor still restores the original one.
  void setEnabledSeverities(int mask);

  std::vector<CapturedRecord> records() const;
  std::vector<CapturedRecord> records(int severity) const;
  std::vector<std::string> messages() const;
  std::size_t size() const;
  void clear();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvell::msg_svc::testing

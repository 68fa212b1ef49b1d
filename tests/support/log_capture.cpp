/*
 * Gathers log records in memory so a test can inspect them. The Boost.Log core hands each accepted
 * record to a synchronous sink, whose backend copies the attributes into a vector under a mutex.
 * The query methods bypass the sink and work on a copy of that vector, so records logged meanwhile
 * don't disturb them.
 */
#include "tests/support/log_capture.h"

#include <mutex>
#include <utility>

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core/core.hpp>
#include <boost/log/core/record_view.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/smart_ptr/make_shared_object.hpp>

#include "interfaces/log/diagnostic_logger.h"

namespace orvell::msg_svc::testing {

namespace {

namespace logging = boost::log;

class CollectingBackend : public logging::sinks::basic_sink_backend<logging::sinks::concurrent_feeding> {
 public:
  void consume(const logging::record_view& record) {
    CapturedRecord captured;
    // An attribute that is absent or of another type yields an empty result, so the field keeps
    // its default, here severity 0.
    if (auto severity = logging::extract<int>("Severity", record)) captured.severity = *severity;
    if (auto message = logging::extract<std::string>("Message", record)) {
      captured.message = *message;
    }
    if (auto name = logging::extract<std::string>("LoggerName", record)) {
      captured.loggerName = *name;
    }
    if (auto indent = logging::extract<std::int64_t>("Indent", record)) captured.indent = *indent;
    // Locked because snapshot() and clear() reach the backend directly, without going through the
    // sink frontend.
    std::lock_guard<std::mutex> guard(lock_);
    records_.push_back(std::move(captured));
  }

  std::vector<CapturedRecord> snapshot() const {
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
  }

  void clear() {
    std::lock_guard<std::mutex> guard(lock_);
    records_.clear();
  }

 private:
  mutable std::mutex lock_;
  std::vector<CapturedRecord> records_;
};

using CollectingSink = logging::sinks::synchronous_sink<CollectingBackend>;

}  // namespace

class LogCapture::Impl {
 public:
  Impl(int mask, Filter filter)
      : previousMask_(orvell::log::enabledSeverities()),
        backend_(boost::make_shared<CollectingBackend>()),
        sink_(boost::make_shared<CollectingSink>(backend_)) {
    // An empty filter must not be installed, as calling it would throw. Without one the sink
    // accepts every severity.
    if (filter) {
      sink_->set_filter([filter = std::move(filter)](const logging::attribute_value_set& values) {
        const auto severity = logging::extract<int>("Severity", values);
        return filter(severity ? *severity : 0);
      });
    }
    // Attached before the mask changes, so records the new mask enables already find the sink.
    logging::core::get()->add_sink(sink_);
    orvell::log::setEnabledSeverities(mask);
  }

  ~Impl() {
    orvell::log::setEnabledSeverities(previousMask_);
    logging::core::get()->remove_sink(sink_);
  }

  const boost::shared_ptr<CollectingBackend>& backend() const { return backend_; }

 private:
  int previousMask_;
  // Declared before sink_, whose initializer uses it; members are initialized in declaration
  // order.
  boost::shared_ptr<CollectingBackend> backend_;
  boost::shared_ptr<CollectingSink> sink_;
};

LogCapture::LogCapture(int enabledSeverities, Filter filter)
    : impl_(std::make_unique<Impl>(enabledSeverities, std::move(filter))) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
LogCapture::~LogCapture() = default;

void LogCapture::setEnabledSeverities(int mask) { orvell::log::setEnabledSeverities(mask); }

std::vector<CapturedRecord> LogCapture::records() const { return impl_->backend()->snapshot(); }

std::vector<CapturedRecord> LogCapture::records(int severity) const {
  std::vector<CapturedRecord> out;
  for (CapturedRecord& r : impl_->backend()->snapshot()) {
    // Matches the exact value, not a mask: 6 selects neither 2 nor 4. Moving is fine, since r
    // belongs to the temporary copy.
    if (r.severity == severity) out.push_back(std::move(r));
  }
  return out;
}

std::vector<std::string> LogCapture::messages() const {
  std::vector<std::string> out;
  for (CapturedRecord& r : impl_->backend()->snapshot()) out.push_back(std::move(r.message));
  return out;
}

std::size_t LogCapture::size() const { return impl_->backend()->snapshot().size(); }

void LogCapture::clear() { impl_->backend()->clear(); }

}  // namespace orvell::msg_svc::testing

// Reports kept, counted and passed on (see detail/report_log.h).
#include "amqp/detail/report_log.h"

namespace orvell::msg_svc::amqp::detail {

namespace {

// Stores reported errors in a bounded history under one mutex, then hands each to the callback.
// report() also tells the observer, while passOn() leaves it out. The 1025th entry pushes out the
// oldest, but the count keeps rising.
constexpr std::size_t kKeptReports = 1024;

}  // namespace

void ReportLog::report(const TransportException& error) {
  keep(error);
  if (observer_ != nullptr) observer_->reported(error);
}

void ReportLog::passOn(const TransportException& error) { keep(error); }

void ReportLog::keep(const TransportException& error) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    kept_.push_back(error);
    if (kept_.size() > kKeptReports) kept_.pop_front();
    ++count_;
  }
  // Called after the lock is released, so the callback can call recent() without deadlocking.
  if (onReport_) onReport_(error);
}

void ReportLog::report(const std::string& text, const char* category, unsigned long id) {
  report(TransportException(text, zentari::carrier::stream::Severity::Error, category, id));
}

std::vector<ReportLog::TransportException> ReportLog::recent() const {
  std::lock_guard<std::mutex> guard(lock_);
  return std::vector<TransportException>(kept_.begin(), kept_.end());
}

}  // namespace orvell::msg_svc::amqp::detail

// The AMQP carrier stream's reports: every failure it finds and every one given to
// reportError is kept (the most recent ones), counted, and passed to the user's callback
// on the reporting thread with no lock held; the carrier's own reports also go to the
// stream's observer (AmqpOptions::observer), those given to reportError do not (their
// layer tells its own). Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "amqp/carrier_observer.h"
#include "interfaces/carrier/transport_exception.h"

namespace orvell::msg_svc::amqp::detail {

class ReportLog {
 public:
  using TransportException = zentari::carrier::stream::TransportException;
  using Callback = std::function<void(const TransportException&)>;

  explicit ReportLog(Callback onReport, CarrierObserver* observer = nullptr)
      : onReport_(std::move(onReport)), observer_(observer) {}

  // One of the carrier's own reports.
  void report(const TransportException& error);
  // A report given to the stream's reportError.
  void passOn(const TransportException& error);
  // A report of severity Error.
  void report(const std::string& text, const char* category, unsigned long id);
  unsigned long count() const noexcept { return count_; }
  // The most recent reports, oldest first.
  std::vector<TransportException> recent() const;

 private:
  void keep(const TransportException& error);

  const Callback onReport_;
  CarrierObserver* const observer_;
  mutable std::mutex lock_;
  std::deque<TransportException> kept_;
  std::atomic<unsigned long> count_{0};
};

}  // namespace orvell::msg_svc::amqp::detail

// STAND-IN: the in-house diagnostic logger on Boost.Log.
#include "interfaces/log/diagnostic_logger.h"

#include <boost/log/attributes/constant.hpp>
#include <boost/log/attributes/function.hpp>

namespace orvell::log {

// A new thread starts at 0 and does not inherit the indentation of the thread that started it.
thread_local std::int64_t detail::indent_attribute::impl::levelHolder::level_ = 0;

namespace {
std::atomic<int> enabledMask{0};
}

// Relaxed order makes the mask itself atomic but orders no other data, so other threads may
// briefly still see the old mask.
void setEnabledSeverities(int mask) noexcept { enabledMask.store(mask, std::memory_order_relaxed); }
int enabledSeverities() noexcept { return enabledMask.load(std::memory_order_relaxed); }

basic_diagnostic_logger<char>::basic_diagnostic_logger(const std::string& name) : name_(name) {
  add_attribute("LoggerName", boost::log::attributes::constant<std::string>(name_));
  // Called anew for each record on the thread that opens it; a constant here would freeze the
  // level at construction.
  add_attribute("Indent", boost::log::attributes::make_function(
                              [] { return detail::indent_attribute::impl::levelHolder::level_; }));
}

basic_diagnostic_logger<char>::~basic_diagnostic_logger() = default;

}  // namespace orvell::log

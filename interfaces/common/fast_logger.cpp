// STAND-IN: the process-wide fast event log.
#include "interfaces/common/fast_logger.h"

namespace orvell::zentari::common::logging {

// Keeps copies of texts in a ring of separately locked slots; save numbers each text, and
// savedText finds it by that number until its slot is reused.
FastLog::~FastLog() = default;
FastLogger::~FastLogger() = default;

std::uint64_t FastLog::save(const std::string& text) {
  // Numbers start at 1, and 1025 lands in slot 1 again, replacing text 1.
  const std::uint64_t value = saveCounter_.fetch_add(1, std::memory_order_relaxed) + 1;
  Saved& slot = saved_[value % ringSize];
  std::lock_guard<std::mutex> guard(slot.lock);
  slot.value = value;
  slot.text = text;
  return value;
}

std::string FastLog::savedText(std::uint64_t value) const {
  const Saved& slot = saved_[value % ringSize];
  std::lock_guard<std::mutex> guard(slot.lock);
  return slot.value == value ? slot.text : std::string();
}

std::shared_ptr<FastLogger> FastLogger::instance() {
  static const std::shared_ptr<FastLogger> logger = std::make_shared<FastLogger>();
  return logger;
}

}  // namespace orvell::zentari::common::logging

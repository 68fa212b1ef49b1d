// STAND-IN for the carrier common library's process-wide fast event log. The ring of
// 1024 entries and its write counter are written by callers without a lock: each writer
// claims an entry with the atomic counter and stores four words into it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "interfaces/standins_export.h"

namespace orvell::zentari::common::logging {

class ORVELL_STANDINS_API FastLog {
 public:
  static constexpr std::size_t ringSize = 1024;

  struct Entry {
    // class name, function name, kind (addresses of static texts), saved text value
    std::array<std::atomic<std::uint64_t>, 4> words{};
  };

  FastLog() = default;
  FastLog(const FastLog&) = delete;
  FastLog& operator=(const FastLog&) = delete;
  virtual ~FastLog();

  // Keeps a copy of the text and returns a non-zero value that names it (savedText).
  std::uint64_t save(const std::string& text);
  // The text saved under value, or empty once it has been overwritten.
  std::string savedText(std::uint64_t value) const;

  std::array<Entry, ringSize> ring;
  std::atomic<std::uint64_t> counter{0};

 private:
  struct Saved {
    mutable std::mutex lock;
    std::uint64_t value = 0;
    std::string text;
  };
  std::atomic<std::uint64_t> saveCounter_{0};
  std::array<Saved, ringSize> saved_;
};

class ORVELL_STANDINS_API FastLogger : public FastLog {
 public:
  static std::shared_ptr<FastLogger> instance();
  ~FastLogger() override;
};

}  // namespace orvell::zentari::common::logging

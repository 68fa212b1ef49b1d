// ScopeGuard: runs a function once when the scope that owns it ends, normally or during
// unwinding. The write path uses it to hand the serialization context's message
// identifier back however a write ends. Internal to the library.
#pragma once

#include <functional>
#include <utility>

namespace orvell::msg_svc::serialization::detail {

class ScopeGuard {
 public:
  explicit ScopeGuard(std::function<void()> function) noexcept : function_(std::move(function)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  // Runs from destructors during unwinding: a failure of the function is swallowed.
  ~ScopeGuard() {
    if (!function_) {
      return;
    }
    std::function<void()> function = std::move(function_);
    function_ = nullptr;
    try {
      function();
    } catch (...) {
    }
  }

 private:
  std::function<void()> function_;
};

}  // namespace orvell::msg_svc::serialization::detail

#pragma once

#include <utility>

namespace quor {

// Runs an action when the scope ends, unless it was dismissed:
//
//   ScopeGuard undo([&] { heap_term(heap); });
//   TRY(next_step());
//   undo.dismiss();
template <typename Action>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(Action action) : action_(std::move(action)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (armed_) action_();
  }

  void dismiss() { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

}  // namespace quor

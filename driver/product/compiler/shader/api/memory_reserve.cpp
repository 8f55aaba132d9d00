#include "compiler/shader/api/memory_reserve.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

namespace quor {
namespace {

// Enough for LLVM to finish generating the code of a large shader.
constexpr size_t kReserveBytes = 16 << 20;

thread_local cmpbep_memory_reserve* active_reserve = nullptr;
std::atomic<std::new_handler> handler_before{nullptr};

}  // namespace

cmpbep_memory_reserve::cmpbep_memory_reserve()
    : block_(std::malloc(kReserveBytes)), outer_(active_reserve), exhausted_(!block_) {
  static std::once_flag installed;
  std::call_once(installed, [] { handler_before = std::set_new_handler(on_allocation_failure); });
  active_reserve = this;
}

cmpbep_memory_reserve::~cmpbep_memory_reserve() {
  active_reserve = outer_;
  std::free(block_);
}

void cmpbep_memory_reserve::release() {
  std::free(block_);
  block_ = nullptr;
  exhausted_ = true;
}

void cmpbep_memory_reserve::on_allocation_failure() {
  if (cmpbep_memory_reserve* reserve = active_reserve; reserve && reserve->block_) return reserve->release();
  if (std::new_handler before = handler_before.load()) return before();
  throw std::bad_alloc();
}

}  // namespace quor

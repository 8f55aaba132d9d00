// A reserve of memory that lets a compile finish, and fail, when operator new runs out inside LLVM.
#include "compiler/shader/api/memory_reserve.h"

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>

#include "osu/sync.h"

namespace quor {
namespace {

// Enough for LLVM to finish generating the code of a large shader.
constexpr size_t kReserveBytes = 16 << 20;

thread_local cmpbep_memory_reserve* active_reserve = nullptr;

// Ours is the process's new-handler only while some thread holds a reserve, so that an application's own handler,
// whenever it was installed, is still the one in place between compiles, and none of ours is left behind when the
// library is unloaded.
std::mutex handler_lock;
unsigned reserves_held = 0;                             // Guarded by `handler_lock`.
std::atomic<std::new_handler> handler_before{nullptr};  // The handler to pass every other failure to.

}  // namespace

cmpbep_memory_reserve::cmpbep_memory_reserve()
    : block_(std::malloc(kReserveBytes)), outer_(active_reserve), exhausted_(!block_) {
  install_handler();
  active_reserve = this;
}

cmpbep_memory_reserve::~cmpbep_memory_reserve() {
  active_reserve = outer_;
  std::free(block_);
  remove_handler();
}

void cmpbep_memory_reserve::install_handler() {
  const std::scoped_lock lock(handler_lock);
  [[maybe_unused]] static const int fork_handler = pthread_atfork(nullptr, nullptr, forget_in_child);
  if (reserves_held++ > 0) return;
  const std::new_handler before = std::set_new_handler(on_allocation_failure);
  // An application may have put back ours, which it found in place during a compile.
  if (before != on_allocation_failure) handler_before = before;
}

void cmpbep_memory_reserve::remove_handler() {
  const std::scoped_lock lock(handler_lock);
  if (--reserves_held > 0) return;
  // A handler that the application installed while compiles ran stays.
  if (std::get_new_handler() == on_allocation_failure) std::set_new_handler(handler_before.load());
}

// The compiles that the parent's other threads had in flight are not here, nor is the forking thread amid one, so
// none of the reserves are held. Their lock goes too, since one of those threads may have held it.
void cmpbep_memory_reserve::forget_in_child() {
  remake_in_child(handler_lock);
  reserves_held = 0;
  if (std::get_new_handler() == on_allocation_failure) std::set_new_handler(handler_before.load());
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

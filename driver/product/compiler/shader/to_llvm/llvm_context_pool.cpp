// Keeps a few LLVM contexts between compiles, in slots that a compile empties or fills with one atomic exchange: no
// lock, which a fork could leave taken in the child.
#include "compiler/shader/to_llvm/llvm_context_pool.h"

#include <array>
#include <atomic>
#include <memory>

namespace quor {
namespace {

// The contexts kept at once: for the calling thread and the compile worker, and one more thread that compiles.
constexpr size_t kKeptContexts = 3;

class PooledContext : public QuorContext {
 public:
  // No pass reads the names of values and blocks, and each name costs an entry of its function's symbol table, made
  // anew as passes rename what they replace. Functions and globals keep theirs.
  PooledContext() { setDiscardValueNames(true); }

  unsigned compiles = 0;  // That have held it.
};

class ContextPool {
 public:
  ~ContextPool() { end(); }

  QuorContext* take() {
    std::unique_ptr<PooledContext> context;
    for (std::atomic<PooledContext*>& slot : slots_) {
      if (slot.load(std::memory_order_relaxed)) context.reset(slot.exchange(nullptr, std::memory_order_acquire));
      if (context) break;
    }
    if (!context) context = std::make_unique<PooledContext>();
    ++context->compiles;
    return context.release();
  }

  void giveBack(std::unique_ptr<PooledContext> context, bool reusable) {
    if (!reusable || context->compiles >= kCompilesPerContext || !context->releasePayloads()) return;
    if (ended_.load()) return;
    for (std::atomic<PooledContext*>& slot : slots_) {
      PooledContext* empty = nullptr;
      if (!slot.compare_exchange_strong(empty, context.get())) continue;
      PooledContext* kept = context.release();
      // end() may have emptied the slots between the check above and the exchange. The orders are sequentially
      // consistent, so either end() finds the context in its slot or this sees that it has run, and takes the context
      // out again unless end() or a later take() already has.
      if (ended_.load() && slot.compare_exchange_strong(kept, nullptr)) delete kept;
      return;
    }
  }

  // At exit, or when the library is unloaded; a context that a compile still holds is destroyed when it comes back.
  void end() {
    ended_.store(true);
    for (std::atomic<PooledContext*>& slot : slots_) delete slot.exchange(nullptr);
  }

 private:
  std::array<std::atomic<PooledContext*>, kKeptContexts> slots_{};
  std::atomic<bool> ended_ = false;
};

ContextPool& getContextPool() {
  static ContextPool pool;
  return pool;
}

}  // namespace

QuorContext* cmpbep_llvm_context_take() { return getContextPool().take(); }

void cmpbep_llvm_context_give_back(QuorContext* context, bool reusable) {
  if (!context) return;
  getContextPool().giveBack(std::unique_ptr<PooledContext>(static_cast<PooledContext*>(context)), reusable);
}

}  // namespace quor

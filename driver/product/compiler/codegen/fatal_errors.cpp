// Turns LLVM's fatal errors and failed allocations during a compile into a failure of that compile alone.
#include "compiler/codegen/fatal_errors.h"

#include <llvm/Support/ErrorHandling.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quor {
namespace {

constexpr const char kOutOfMemory[] = "out of memory";

// Thrown from LLVM's handlers, through LLVM's frames, to the innermost runCatchingFatalErrors of the thread.
struct FatalError {
  std::string reason;
};

thread_local unsigned guardedDepth = 0;

// LLVM goes on to end the process when this returns, as it does without a handler; it only printed the reason itself.
void onFatalError(void*, const char* reason, bool) {
  if (guardedDepth) throw FatalError{reason};
  std::fprintf(stderr, "LLVM ERROR: %s\n", reason);
}

// This one must not return.
void onBadAlloc(void*, const char* reason, bool) {
  if (guardedDepth) throw FatalError{kOutOfMemory};
  std::fprintf(stderr, "LLVM ERROR: %s: %s\n", kOutOfMemory, reason);
  std::abort();
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    llvm::install_fatal_error_handler(onFatalError);
    llvm::install_bad_alloc_error_handler(onBadAlloc);
  });
}

}  // namespace

std::optional<std::string> runCatchingFatalErrors(llvm::function_ref<void()> work) {
  installHandlers();
  struct Depth {
    Depth() { ++guardedDepth; }
    ~Depth() { --guardedDepth; }
  };
  try {
    const Depth guarded;
    work();
  } catch (const FatalError& error) {
    return error.reason;
  }
  return std::nullopt;
}

}  // namespace quor

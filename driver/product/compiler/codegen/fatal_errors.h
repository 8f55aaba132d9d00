// LLVM ends the process on a fatal error, and when an allocation of its own finds no memory. The compiler runs inside
// the application, so while a compile runs on a thread both become an exception that the compile turns into a failure
// with the reason; everywhere else they end the process as LLVM would.
#pragma once

#include <llvm/ADT/STLFunctionalExtras.h>

#include <optional>
#include <string>

namespace quor {

// Runs `work`, and returns what stopped it when LLVM reported a fatal error or ran out of memory on this thread on the
// way; nullopt when it ran to its end. What LLVM was building when it stopped is in no fit state to go on: the caller
// must throw away the pass pipeline and the module that `work` was running. Calls may nest; the innermost one catches.
std::optional<std::string> runCatchingFatalErrors(llvm::function_ref<void()> work);

}  // namespace quor

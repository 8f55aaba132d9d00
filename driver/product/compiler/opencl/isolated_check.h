// Some parsers of the libraries the compiler uses end the process, or crash, on malformed input rather than fail.
// Input from an application goes through such a parser first in a child process, which can end as it likes.
#pragma once

#include <llvm/ADT/STLFunctionalExtras.h>

#include <chrono>

namespace quor {

inline constexpr std::chrono::milliseconds kIsolatedCheckLimit{10000};

// Runs `check` in a forked child; true when it returned true there. A child that crashes, exits in another way or
// runs past `limit` (it is then killed) counts as false, and so does a child that cannot be started. The child
// shares nothing with the caller afterwards: what `check` makes is lost.
bool clcc_check_in_child(llvm::function_ref<bool()> check, std::chrono::milliseconds limit = kIsolatedCheckLimit);

}  // namespace quor

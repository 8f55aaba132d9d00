#pragma once

namespace quor {

// What a driver function reports. The API layers turn it into their own error values.
enum class Result : int {
  Ok = 0,
  Failure = 1,  // Also "not found".
  OutOfMemory = 2,
  BadInput = 3,  // Also a failed system call.
  Busy = 63,
};

constexpr bool failed(Result result) { return result != Result::Ok; }

}  // namespace quor

// Returns from the enclosing function with the result of `call` unless that is Result::Ok.
#define TRY(call)                                                           \
  do {                                                                      \
    if (::quor::Result tried = (call); ::quor::failed(tried)) return tried; \
  } while (false)

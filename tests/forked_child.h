// What a child forked from a process with threads may do under each checker.
#pragma once

namespace quor::test {

// The thread checker cannot follow a child forked from a process with threads: it stops the child at its first thread.
#if defined(__SANITIZE_THREAD__)
constexpr bool kChildrenCanStartThreads = false;
#else
constexpr bool kChildrenCanStartThreads = true;
#endif

// The address checker's allocator takes no lock around a fork, so a child forked while another thread allocates may
// find a lock of that allocator held by a thread that it does not have, and wait for it for ever.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kChildrenCanAllocateAmidOtherThreads = false;
#else
constexpr bool kChildrenCanAllocateAmidOtherThreads = true;
#endif

}  // namespace quor::test

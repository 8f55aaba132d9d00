#pragma once

#include <new>

namespace quor {

// The process's one `T`, made on first use and never destroyed: unload hooks, exit handlers and threads that outlive
// `main` may still use it after static destructors have run.
template <typename T>
T& never_destroyed() {
  alignas(T) static unsigned char storage[sizeof(T)];
  static T* instance = new (storage) T();
  return *instance;
}

}  // namespace quor

// What the OS layer keeps for the whole process: thread data, the static mutexes and the unload hooks.

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <utility>

#include "osu/osu.h"

namespace {

struct UnloadHook {
  UnloadHook* earlier;
  osup_callback callback;
  void* argument;
};

// A zero-filled mutex is a valid one, so load-time initialisers may use these before the layer starts.
pthread_mutex_t static_mutexes[OSUP_STATIC_MUTEX_COUNT];

std::atomic<osup_callback> thread_exit_callback;
pthread_key_t thread_data_key;

std::mutex unload_mutex;
UnloadHook* latest_unload_hook;

void on_thread_exit(void* data) {
  if (osup_callback callback = thread_exit_callback.load(std::memory_order_relaxed)) callback(data);
}

void osup_startup(quor::osup_fatal_reporter reporter) {
  if (pthread_key_create(&thread_data_key, on_thread_exit) == 0) return;
  if (reporter) reporter(__func__, "Failed to setup TLS generic key");
  std::abort();
}

UnloadHook* take_unload_hooks() {
  std::lock_guard lock(unload_mutex);
  return std::exchange(latest_unload_hook, nullptr);
}

// Nothing is taken under the unload mutex, so a fork takes it last of all the library's locks.
void lock_unload_hooks() { unload_mutex.lock(); }
void unlock_unload_hooks() { unload_mutex.unlock(); }

}  // namespace

bool quor::osup_handle_fork() {
  static const bool registered = pthread_atfork(lock_unload_hooks, unlock_unload_hooks, unlock_unload_hooks) == 0;
  return registered;
}

// As the library is loaded, before any thread can be amid the first registration: a child forked meanwhile would wait
// for it for good.
[[gnu::constructor]] static void register_fork_handlers() { quor::osup_handle_fork(); }

void quor::osup_init_unload_hooks(osup_fatal_reporter reporter) {
  static std::once_flag once;
  std::call_once(once, osup_startup, reporter);
}

void quor::osup_run_unload_hooks() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (UnloadHook* hook = take_unload_hooks(); hook;) {
      hook->callback(hook->argument);
      delete std::exchange(hook, hook->earlier);
    }
    pthread_key_delete(thread_data_key);
  });
}

int osup_register_unload_callback(osup_callback callback, void* argument) {
  if (!quor::osup_handle_fork()) return 1;
  auto* hook = new (std::nothrow) UnloadHook{nullptr, callback, argument};
  if (!hook) return 1;
  std::lock_guard lock(unload_mutex);
  hook->earlier = std::exchange(latest_unload_hook, hook);
  return 0;
}

void osup_deregister_unload_callback(osup_callback callback, void* argument) {
  std::lock_guard lock(unload_mutex);
  for (UnloadHook** link = &latest_unload_hook; *link;) {
    if ((*link)->callback == callback && (*link)->argument == argument)
      delete std::exchange(*link, (*link)->earlier);
    else
      link = &(*link)->earlier;
  }
}

void osup_thread_callback_set(osup_callback callback) {
  thread_exit_callback.store(callback, std::memory_order_relaxed);
}
void osup_thread_callback_unset() { osup_thread_callback_set(nullptr); }
void* osup_thread_data_get() { return pthread_getspecific(thread_data_key); }
int osup_thread_data_set(void* value) { return pthread_setspecific(thread_data_key, value) == 0; }

pthread_mutex_t* osup_mutex_static_get(int index) { return &static_mutexes[index]; }

int osup_dlopen(void** handle, const char* path) {
  *handle = dlopen(path, RTLD_NOW);
  return *handle == nullptr;
}

int osup_dlsym(void** symbol, void** handle, const char* name) {
  dlerror();
  *symbol = dlsym(*handle, name);
  return dlerror() != nullptr;
}

void osup_dlclose(void** handle) { dlclose(*handle); }

long osup_get_number_of_cpu_cores() { return sysconf(_SC_NPROCESSORS_CONF); }

int osup_protected_memory_fd() { return -1; }
void osup_close_fd(int fd) { close(fd); }

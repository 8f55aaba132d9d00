// The OS layer: threads, locks, dynamic loading and unload hooks. All of it is exported from the library.
//
// Unless a function says otherwise, an `int` result is 0 for success and 1 for failure.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include <cstddef>
#include <cstdint>

// The users of the 16 static mutexes. The other indexes are free.
enum osup_static_mutex : int {
  OSUP_MUTEX_SHARED_CONTEXT = 0,
  OSUP_MUTEX_DEBUG_START = 1,
  OSUP_MUTEX_DEBUG_STARTER = 2,
  OSUP_MUTEX_OPENCL_DEVICE = 3,
  OSUP_MUTEX_INSTRUMENTATION = 4,
  OSUP_MUTEX_EGL_PIXMAPS = 6,
  OSUP_MUTEX_EGL_THREADS = 7,
  OSUP_MUTEX_EGL_INITIALIZE = 8,
  OSUP_MUTEX_EGL_DISPLAYS = 9,
  OSUP_MUTEX_EGL_OBJECTS = 10,
  OSUP_MUTEX_C_LOCALE = 11,
  OSUP_MUTEX_MEMORY_REPORT = 15,
  OSUP_STATIC_MUTEX_COUNT = 16,
};

// A one-shot event that can be armed again.
struct osup_sync_object {
  pthread_cond_t condition;
  pthread_mutex_t mutex;
  bool is_set;
};

using osup_callback = void (*)(void* argument);

extern "C" {

// The callback runs when a thread with non-null data exits, and is given that data.
void osup_thread_callback_set(osup_callback callback);
void osup_thread_callback_unset();
void* osup_thread_data_get();
// 1 for success and 0 for failure.
int osup_thread_data_set(void* value);

int osup_thread_create(pthread_t* thread, void* (*start)(void*), void* argument);
// Both are about the calling thread. The kernel keeps 15 characters.
int osup_thread_setname(const char* name);
void osup_thread_getname(char* buffer, size_t size);
// Does nothing on this platform.
void osup_thread_setdeferrability(bool deferrable, int (*work)(void*));

int osup_sem_init(sem_t* semaphore, unsigned value);
void osup_sem_term(sem_t* semaphore);
int osup_sem_trywait(sem_t* semaphore);
// 0 or the error number.
int osup_sem_wait(sem_t* semaphore);
int osup_sem_timedwait(sem_t* semaphore, uint64_t timeout_ns);
int osup_sem_post(sem_t* semaphore);

pthread_mutex_t* osup_mutex_static_get(int index);
void osup_mutex_lock(pthread_mutex_t* mutex);
void osup_mutex_unlock(pthread_mutex_t* mutex);
void osup_d_mutex_term(pthread_mutex_t* mutex);
void osup_spinlock_lock(pthread_mutex_t* spinlock);
void osup_spinlock_unlock(pthread_mutex_t* spinlock);
void osup_spinlock_term(pthread_mutex_t* spinlock);

int osup_sync_object_init(osup_sync_object* object);
void osup_sync_object_term(osup_sync_object* object);
// Both wait once, so they may return before the object is set. SyncObject in osu/sync.h does not.
void osup_sync_object_wait(osup_sync_object* object);
int osup_sync_object_timedwait(osup_sync_object* object, uint64_t timeout_ns);
void osup_sync_object_set_and_broadcast(osup_sync_object* object);
void osup_sync_object_clear(osup_sync_object* object);

int osup_dlopen(void** handle, const char* path);
// A symbol whose value is null is a success.
int osup_dlsym(void** symbol, void** handle, const char* name);
void osup_dlclose(void** handle);

// Configured processors, online or not.
long osup_get_number_of_cpu_cores();

// Callbacks run when the library is unloaded, the last registered first, with no lock held.
int osup_register_unload_callback(osup_callback callback, void* argument);
// Removes every registration of the pair.
void osup_deregister_unload_callback(osup_callback callback, void* argument);

// This platform has no protected memory: always -1.
int osup_protected_memory_fd();
void osup_close_fd(int fd);

}  // extern "C"

namespace quor {

// Called with the function and the text of a start-up failure, just before the process is stopped.
using osup_fatal_reporter = void (*)(const char* function, const char* text);

// Start and stop of the layer. Each does its work once, however often it is called.
void osup_init_unload_hooks(osup_fatal_reporter reporter = nullptr);
void osup_run_unload_hooks();

// Registers, once, the fork handlers that let a forked child register unload callbacks, whatever its parent's other
// threads were doing. The layers above call this before they register their own, and so do loading the library and
// registering a callback: docs/architecture.md gives the order. False when they cannot be registered.
bool osup_handle_fork();

}  // namespace quor

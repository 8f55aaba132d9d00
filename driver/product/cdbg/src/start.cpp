// The lazy start of the debug layer.

#include <pthread.h>

#include <atomic>
#include <optional>

#include "cdbg/settings.h"
#include "cdbg/src/start_steps.h"
#include "cutils/cstr.h"
#include "cutils/fatal.h"
#include "osu/sync.h"

namespace quor {
namespace {

// clang-format off
constexpr const char* kModuleNames[kDebugModuleCount] = {
    "UNKNOWN", "BASE", "CCTX", "CDBG", "CDEPS", "CDSB", "CFRAME", "CINSTR", "CMAR", "CMATH", "CMEM", "COBJ", "CPOM",
    "CSTATE", "CUTILS", "EGL", "GLES", "CL", "COMP", "GPU", "OSU", "STDLIB", "VG", "CMEMBASEALLOC", "VK", "VKPPLCACHE",
    "VKDRMMOD", "GFX", "GFXPROG", "GFXSHADERBINCACHE", "HAL", "CLPOM",
};
// clang-format on

std::atomic<bool> started;
std::optional<pthread_t> starting_thread;  // Guarded by OSUP_MUTEX_DEBUG_STARTER.
std::atomic<bool> failure_flag;

Result cdbgp_failure_init() {
  failure_flag = false;
  return Result::Ok;
}

constexpr struct {
  Result (*init)();
  void (*term)();
} kStartSteps[] = {
    {cdbgp_env_init, cdbg_env_term},
    {cdbgp_control_init, cdbg_control_term},
    {cdbgp_print_init, cdbgp_print_term},
    {cdbgp_failure_init, [] {}},
};

// A step that fails is not itself undone, only those before it: when the third fails, `done` is 2,
// and steps 1 and 0 are terminated in that order.
Result run_start_steps() {
  for (size_t done = 0; done < std::size(kStartSteps); ++done) {
    if (Result result = kStartSteps[done].init(); failed(result)) {
      while (done--) kStartSteps[done].term();
      return result;
    }
  }
  // Pairs with the acquire in cdbg_is_initialized, so that a thread that reads true also sees what
  // the steps wrote.
  started.store(true, std::memory_order_release);
  return Result::Ok;
}

// The starter has a mutex of its own, because the start's is held for the whole start and asking
// under that one would block.
bool caller_is_starting_the_layer() {
  StaticLock lock(OSUP_MUTEX_DEBUG_STARTER);
  return starting_thread && pthread_equal(*starting_thread, pthread_self());
}

void set_starting_thread(std::optional<pthread_t> thread) {
  StaticLock lock(OSUP_MUTEX_DEBUG_STARTER);
  starting_thread = thread;
}

// Fork handling. The forking thread takes the layer's locks in their order: the start's, which is held while the
// settings are read and messages printed, then the settings', the permissions' and the print channels', and last the
// starter's; both processes then let them go.
void before_fork() {
  osup_mutex_lock(osup_mutex_static_get(OSUP_MUTEX_DEBUG_START));
  cdbgp_settings_mutex().lock();
  cdbgp_permissions_mutex().lock();
  cdbgp_print_lock_for_fork();
  osup_mutex_lock(osup_mutex_static_get(OSUP_MUTEX_DEBUG_STARTER));
}

// The child can unlock these because its only thread is the copy of the one that locked them in
// before_fork.
void after_fork(bool in_child) {
  osup_mutex_unlock(osup_mutex_static_get(OSUP_MUTEX_DEBUG_STARTER));
  cdbgp_print_unlock_after_fork(in_child);
  cdbgp_permissions_mutex().unlock();
  cdbgp_settings_mutex().unlock();
  osup_mutex_unlock(osup_mutex_static_get(OSUP_MUTEX_DEBUG_START));
}

void after_fork_in_parent() { after_fork(false); }
void after_fork_in_child() { after_fork(true); }

void report_for_cutils(const char* function, const char* text, const CallSite& where) {
  constexpr size_t kLocationSize = 256;
  char location[kLocationSize];
  cutils_cstr_snprintf(location, sizeof location, "In file: %s  line: %d", where.file, where.line);
  // The text goes through "%s" so that a percent sign in it is not read as a format.
  cdbg_print(PrintChannel::Errors, "ERROR", cdbg_module_name(DebugModule::Cutils), location, function, "%s", text);
}

void report_for_osu(const char* function, const char* text) {
  cdbg_print(PrintChannel::Errors, "ERROR", cdbg_module_name(DebugModule::Osu), CDBG_LOCATION, function, "%s", text);
}

}  // namespace

const char* cdbg_module_name(DebugModule module) { return kModuleNames[static_cast<size_t>(module)]; }

bool cdbg_is_initialized() { return started.load(std::memory_order_acquire); }

bool cdbg_handle_fork() {
  // Runs once per process, and a failure is remembered as well. Preparing handlers run last
  // registered first, so before_fork precedes whatever osup_handle_fork may have registered.
  static const bool registered =
      osup_handle_fork() && pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
  return registered;
}

Result cdbg_init_once() {
  if (cdbg_is_initialized()) return Result::Ok;
  // A start step that reads a setting through cdbg_env_get_string comes back here; if it went on,
  // its thread would lock a mutex that it already holds.
  if (caller_is_starting_the_layer()) return Result::BadInput;
  if (!cdbg_handle_fork()) return Result::BadInput;

  StaticLock lock(OSUP_MUTEX_DEBUG_START);
  set_starting_thread(pthread_self());
  // Another thread may have finished the start while this one waited for the lock.
  Result result = cdbg_is_initialized() ? Result::Ok : run_start_steps();
  // Cleared after a failure too, so that this thread can try again later.
  set_starting_thread(std::nullopt);
  return result;
}

void cdbg_term() {
  StaticLock lock(OSUP_MUTEX_DEBUG_START);
  // The exchange makes a second call, or one without a start before it, do nothing.
  if (!started.exchange(false, std::memory_order_acq_rel)) return;
  for (size_t step = std::size(kStartSteps); step--;) kStartSteps[step].term();
}

bool cdbg_get_failure_flag() {
  cdbg_init_once();
  return failure_flag;
}

bool cdbg_module_init(cctx_context&) {
  // A start made here reads the settings itself. When the layer already runs they are read again,
  // so that changes to the file or the environment take effect.
  if (!cdbg_is_initialized()) return cdbg_init_once() == Result::Ok;
  cdbg_env_reload();
  return true;
}

void cdbg_module_term(cctx_context&) {}

void cdbg_abort() { cutils_abort(); }

void cdbg_report_lower_layers() {
  cutils_set_fatal_reporter(report_for_cutils);
  osup_init_unload_hooks(report_for_osu);
}

}  // namespace quor

/*
 * Collects requests to report the memory use of contexts and writes the reports from a single
 * thread. A request goes through the global report to its queue, which holds a reference to each
 * context; the thread takes the whole queue, formats each context's channels as text and hands it
 * to the base layer, then pauses. One mutex guards the global pointer and another the queue, taken
 * in that order. Starting and releasing are counted, while a forced stop ignores the count.
 */
#include "cctx/memory_report.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <vector>

#include "base/base.h"
#include "cctx/context.h"
#include "cctx/src/unload_registration.h"
#include "cdbg/settings.h"
#include "cutils/cstr.h"
#include "osu/sync.h"

namespace quor {
namespace {

constexpr uint64_t kDefaultIntervalNanoseconds = 100'000'000;
constexpr size_t kMaxPendingRequests = 11;

// A context that is already being destroyed stays so.
RefPtr<cctx_context> retain_if_alive(cctx_context& context) {
  // A plain increment could raise the count from 0 to 1 and revive a dying context. A failed
  // exchange reloads count, so the test for zero is repeated.
  int32_t count = context.references;
  while (count != 0 && !context.references.compare_exchange_weak(count, count + 1)) {
  }
  return count != 0 ? RefPtr<cctx_context>::adopt(&context) : nullptr;
}

class MemoryReport {
 public:
  MemoryReport() { cdbg_env_get_u64("QUOR_REPORT_MEM_USAGE_INTERVAL", interval_); }

  // The stop flag is set before the post, so that a thread woken by it finds the flag and does not
  // go back to waiting for work. Joining comes before the members that the thread uses are
  // destroyed.
  ~MemoryReport() {
    stopped_.set();
    work_.post();
    thread_.join();
  }

  bool start() { return thread_.start<cctx_memreport_thread>(*this); }

  void request(cctx_context& context) {
    std::lock_guard lock(mutex_);
    if (queue_.size() == kMaxPendingRequests || std::ranges::count(queue_, &context, &RefPtr<cctx_context>::get))
      return;
    if (RefPtr<cctx_context> held = retain_if_alive(context)) {
      // One post suffices for a whole batch, since the thread takes the entire queue. Holding the
      // mutex keeps it from taking the queue between the post and the push.
      if (queue_.empty()) work_.post();
      queue_.push_back(std::move(held));
    }
  }

  RefCount references;

 private:
  static void cctx_memreport_thread(MemoryReport& report) {
    osup_thread_setname("quor-hist-dump");
    // The wait at the end of the loop both limits the rate and ends the thread as soon as a stop
    // is signalled.
    do {
      report.work_.wait();
      for (const RefPtr<cctx_context>& context : report.take_requests()) {
        // When only the queue still holds the context, nobody is left to read about it.
        if (context->references > 1) base_mem_profile_add(*context, cctx_memreport_format(*context));
      }
    } while (!report.stopped_.wait_for(report.interval_));
  }

  // Empties the queue under the mutex, but leaves the formatting and the release of the contexts
  // to be done without it.
  std::vector<RefPtr<cctx_context>> take_requests() {
    std::lock_guard lock(mutex_);
    return std::exchange(queue_, {});
  }

  uint64_t interval_ = kDefaultIntervalNanoseconds;
  std::mutex mutex_;
  std::vector<RefPtr<cctx_context>> queue_;
  Semaphore work_;
  SyncObject stopped_;
  Thread thread_;
};

MemoryReport* the_report;  // Guarded by OSUP_MUTEX_MEMORY_REPORT.

// The report goes without the mutex: it may destroy a context, whose purge thread may be asking for a report.
void stop_report(bool whoever_holds_it) {
  // Declared before the lock, so it is destroyed after the mutex has been released.
  std::unique_ptr<MemoryReport> stopped;
  StaticLock lock(OSUP_MUTEX_MEMORY_REPORT);
  if (the_report && (the_report->references.release() || whoever_holds_it))
    stopped.reset(std::exchange(the_report, nullptr));
}

// The thread must not outlive the library's code, whoever still holds a reference.
void stop_at_unload(void*) { stop_report(true); }

// Guarded by OSUP_MUTEX_MEMORY_REPORT. Registered once, so that a report made again, by the parent or by a forked
// child, is still stopped where the first one was.
bool stops_at_unload = false;

[[gnu::format(printf, 2, 3)]] void append(std::string& text, const char* format, ...) {
  auto put = [](void* context, char character) {
    static_cast<std::string*>(context)->push_back(character);
    return 0;
  };
  va_list arguments;
  va_start(arguments, format);
  cutils_cstr_format({put, &text}, format, arguments);
  va_end(arguments);
}

void append_buckets(std::string& text, const cutils_memusage_channel& channel) {
  // An unchanged length shows that no bucket had allocations and nothing was printed.
  size_t length_before = text.size();
  for (unsigned index = 0; index < channel.bucket_count; ++index) {
    unsigned long long allocations = channel.buckets[index].allocations;
    unsigned long long bytes = channel.buckets[index].bytes;
    if (allocations != 0) append(text, " %2u: %20llu / %llu\n", index, allocations, bytes);
  }
  if (text.size() == length_before) text += " (empty)\n";
}

}  // namespace

std::string cctx_memreport_format(const cctx_context& context) {
  std::string text;
  append(text, "%s:\n", program_invocation_short_name);
  unsigned long long total = 0;
  for (const cutils_memusage_channel& channel : context.channels) {
    unsigned long long bytes = cutils_memusage_total(channel);
    append(text, "%s (Total memory: %llu)\n", channel.name, bytes);
    append_buckets(text, channel);
    text += '\n';
    total += bytes;
  }
  append(text, "Total allocated memory: %llu\n", total);
  return text;
}

void cctx_memreport_init() {
  bool keep_alive = false;
  cdbg_env_get_bool("QUOR_REPORT_MEM_USAGE", keep_alive);
  if (keep_alive) cctx_memreport_start();
  // With the setting on, this takes a second reference, so a single release leaves the report
  // running.
  cctx_memreport_start();
}

bool cctx_memreport_start() {
  if (!cctx_handle_fork()) return false;
  StaticLock lock(OSUP_MUTEX_MEMORY_REPORT);
  if (the_report) {
    the_report->references.retain();
    return true;
  }
  std::unique_ptr<MemoryReport> report(new (std::nothrow) MemoryReport);
  // If registering fails after the thread has started, the unique_ptr stops and joins it. The
  // report is published only once everything has succeeded.
  if (!report || !report->start() || !cctx_register_unload_once(stops_at_unload, stop_at_unload)) return false;
  the_report = report.release();
  return true;
}

void cctx_memreport_release() { stop_report(false); }
void cctx_memreport_stop() { stop_report(true); }

// The mutex is held throughout the request, so the report cannot be stopped between the test and
// its use.
void cctx_memreport_request(cctx_context& context) {
  StaticLock lock(OSUP_MUTEX_MEMORY_REPORT);
  if (the_report) the_report->request(context);
}

// Deleting the report would join a thread that the child does not have.
void cctx_memreport_forget_in_child() { the_report = nullptr; }

}  // namespace quor

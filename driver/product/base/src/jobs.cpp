// Submitting jobs and reading their events.

#include <cstdio>

#include "base/src/request.h"
#include "cdbg/cdbg.h"
#include "cutils/fatal.h"

namespace quor {
namespace {

Result update_soft_event(base_context& context, uint64_t address, gpu::SoftEventState state) {
  return send_request(context, gpu::SoftEventUpdate{.address = address, .state = to_underlying(state)});
}

}  // namespace

// There is no result to check: a refused submission aborts the process.
void base_jd_submit(base_context& context, std::span<const gpu::JobAtom> atoms) {
  gpu::SubmitJobs request{.atoms = address_of(atoms.data()), .count = static_cast<uint32_t>(atoms.size())};
  if (failed(send_request(context, request))) cutils_abort();
}

// Returns how many events were stored. `events` must have room for at least one, because a broken
// connection is reported through its first element.
size_t base_read_events(base_context& context, std::span<gpu::JobEvent> events) {
  context.has_read_events = true;
  ssize_t bytes = osup_device_read(base_get_event_fd(context), events.data(), events.size_bytes());
  if (bytes >= 0) return bytes / sizeof(gpu::JobEvent);
  // Nothing to read yet, or a signal came first; the caller may simply try again.
  if (errno == EAGAIN || errno == EINTR) return 0;

  if (errno != EPIPE && errno != EBADF) std::perror("read");
  // Any other error becomes a made-up termination event, so that a loop reading events learns of
  // the end in the same way as from a real one.
  events[0] = {.code = gpu::EventCode::DriverTerminated};
  return 1;
}

void base_jd_event_term(base_context& context) {
  // Set before the request, so that it already holds when the termination event arrives. It stays
  // set if the request fails.
  context.terminating = true;
  if (!failed(send_request(context, gpu::PostTermination{}))) return;
  CDBG_FATAL(Base,
             "Could not notify message handler of driver termination. As a result, your application may not terminate "
             "properly.");
}

// Sends an all-zero set-up record. The result is dropped, and the counters are marked as disabled
// either way.
void base_hwcnt_disable(base_context& context) {
  send_request(context, gpu::SetUpCounters{});
  context.hardware_counters_enabled = false;
}

Result base_disjoint_query(base_context& context, uint32_t& counter) {
  gpu::DisjointQuery request{};
  TRY(send_request(context, request));
  counter = request.counter;
  return Result::Ok;
}

Result base_soft_event_set(base_context& context, uint64_t address) {
  return update_soft_event(context, address, gpu::SoftEventState::Set);
}

Result base_soft_event_reset(base_context& context, uint64_t address) {
  return update_soft_event(context, address, gpu::SoftEventState::Reset);
}

}  // namespace quor

/*
 * Carries out a job in two stages: the constructor takes the record or fence that the job needs
 * from the application's memory, and `try_run` does the work, returning false while it must wait
 * so that the caller can try again. `record_` carries the copied elements from one stage to the
 * other, and `elements_done_` the progress from one try to the next. Destruction is a step too, as
 * it signals the fence of a trigger.
 */
#include "simulator/kernel/soft_job.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <ctime>

#include "simulator/kernel/machine.h"
#include "simulator/memory/gpu_memory.h"

namespace quor::sim {
namespace {

using gpu::SoftEventState;
using enum gpu::SoftJobCode;

// The timeout of zero makes this a query that never blocks. An error or hang-up on the descriptor
// counts as signalled too, since poll reports those unasked.
bool is_signalled(int fence) {
  pollfd source{fence, POLLIN};
  return poll(&source, 1, 0) > 0;
}

// The host's side of the sample is its monotonic raw clock, in which the kernel driver dumps it.
gpu::TimestampBlock read_clocks() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  uint64_t ticks = read_gpu_clock();
  constexpr long kNanosecondsPerMicrosecond = 1000;
  return {ticks, ticks, static_cast<uint64_t>(now.tv_sec),
          static_cast<uint32_t>(now.tv_nsec / kNanosecondsPerMicrosecond)};
}

}  // namespace

// On Linux an eventfd has no file type bits, which the second test matches; a descriptor that
// fstat refuses is no fence.
bool is_fence(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || (status.st_mode & S_IFMT) == 0);
}

template <typename Element>
void SoftJob::copy_record(uint64_t address, size_t count) {
  auto* bytes = reinterpret_cast<const uint8_t*>(address);
  record_.assign(bytes, bytes + count * sizeof(Element));
}

template <typename Element>
std::span<const Element> SoftJob::record() const {
  return {reinterpret_cast<const Element*>(record_.data()), record_.size() / sizeof(Element)};
}

SoftJob::SoftJob(const gpu::JobAtom& atom)
    : code_(static_cast<gpu::SoftJobCode>((atom.requirements & gpu::CoreRequirement::JobTypeMask).bits())),
      address_(atom.job_chain) {
  require(address_ != 0);
  switch (code_) {
    case FenceTrigger:
      // The job keeps one descriptor and the application gets a duplicate, so the destructor can
      // still signal after the application has closed its own.
      reinterpret_cast<gpu::FenceRecord*>(address_)->fd = fence_.emplace(eventfd(0, EFD_CLOEXEC)).duplicate();
      return;
    case FenceWait:
      require(
          is_fence(fence_.emplace(fcntl(reinterpret_cast<gpu::FenceRecord*>(address_)->fd, F_DUPFD_CLOEXEC, 0)).get()));
      return;
    // A count of 0 stands for one element: 0 and 1 both copy one, 3 copies three.
    case JitAllocate: copy_record<gpu::JitAllocation>(address_, std::max<size_t>(atom.count, 1)); return;
    case JitFree: copy_record<uint8_t>(address_, std::max<size_t>(atom.count, 1)); return;
    case ExternalResourceMap:
    case ExternalResourceUnmap: {
      const auto& list = *reinterpret_cast<const gpu::ExternalResourceList*>(address_);
      copy_record<uint64_t>(reinterpret_cast<uint64_t>(list.entries()), list.count);
      return;
    }
    case Timestamp:
    case EventWait:
    case EventSet:
    case EventReset: return;
  }
  throw Refusal{EINVAL};
}

SoftJob::~SoftJob() {
  if (code_ == FenceTrigger) eventfd_write(fence_->get(), 1);
}

std::optional<int> SoftJob::waited_fence() const {
  return code_ == FenceWait ? std::optional(fence_->get()) : std::nullopt;
}

bool SoftJob::allocate_jit(MemoryManager& memory) {
  // Resumes after what earlier tries finished. If the second of three requests gets no address,
  // `elements_done_` stays at 1 and the next try starts there, so the first is not allocated
  // twice.
  for (const gpu::JitAllocation& request : record<gpu::JitAllocation>().subspan(elements_done_)) {
    std::optional<uint64_t> address = memory.allocate_jit(request);
    if (!address) return false;
    GpuMemory(memory.address_space()).write(request.result_address, *address, "just-in-time address");
    ++elements_done_;
  }
  return true;
}

bool SoftJob::try_run(MemoryManager& memory) {
  GpuMemory gpu_memory(memory.address_space());
  // The application sets and resets these too.
  auto soft_event = [&](Access access) {
    return std::atomic_ref(*gpu_memory.translate(address_, 1, access, "soft event"));
  };
  switch (code_) {
    case FenceWait: return is_signalled(fence_->get());
    case EventWait: return soft_event(Access::Read) == to_underlying(SoftEventState::Set);
    case JitAllocate: return allocate_jit(memory);
    // Nothing is left to do but finish, as the fence is signalled when the job is destroyed.
    case FenceTrigger: break;
    case Timestamp: gpu_memory.write(address_, read_clocks(), "timestamp block"); break;
    case EventSet: soft_event(Access::Write) = to_underlying(SoftEventState::Set); break;
    case EventReset: soft_event(Access::Write) = to_underlying(SoftEventState::Reset); break;
    case JitFree:
      for (uint8_t id : record<uint8_t>()) memory.free_jit(id);
      break;
    case ExternalResourceMap:
    case ExternalResourceUnmap:
      for (uint64_t resource : record<uint64_t>()) memory.set_sticky(resource, code_ == ExternalResourceMap);
      break;
  }
  return true;
}

}  // namespace quor::sim

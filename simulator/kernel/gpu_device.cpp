// The requests of the GPU kernel driver: one overload of `serve` for each.

#include "simulator/kernel/gpu_device.h"

#include <sys/eventfd.h>
#include <sys/mman.h>

#include <string_view>

#include "simulator/kernel/job_scheduler.h"
#include "simulator/kernel/machine.h"
#include "simulator/memory/gpu_memory.h"

namespace quor::sim {
namespace {

using namespace gpu;

constexpr std::string_view kVersionText = "K:simulated";

// The simulated kernel lives in the caller's process, so a user address serves directly as a
// pointer. A null address passes only with a count of 0 and then gives an empty span.
template <typename Element>
std::span<Element> user_array(uint64_t address, uint64_t count) {
  require(address != 0 || count == 0, EFAULT);
  return {reinterpret_cast<Element*>(address), count};
}

// With no buffer the caller only asks for the size.
int copy_to_user(uint64_t buffer, uint32_t capacity, const void* data, size_t size) {
  if (buffer == 0 || capacity == 0) return size;
  // A buffer that is too small gets nothing, not a part of the data.
  require(capacity >= size, EOVERFLOW);
  std::memcpy(reinterpret_cast<void*>(buffer), data, size);
  return size;
}

// The simulator has no timeline of its own, and its fences need no stream: both descriptors are never readable.
int silent_descriptor() { return checked(eventfd(0, EFD_CLOEXEC)); }

// One context of the driver. A request passes the checks in ioctl, then dispatch finds the record
// type with its code and calls the matching overload of serve. Memory requests go on to the memory
// manager, and jobs and events to the scheduler. Anything below may throw a Refusal.
class GpuDevice final : public DeviceFile {
 public:
  ~GpuDevice() override {
    std::lock_guard lock(machine().mutex);
    // Another device may have handed over a newer report since, and that one must stay.
    if (machine().memory_profile_owner != this) return;
    machine().memory_profile_owner = nullptr;
    // Swapping with an empty temporary also gives up the string's buffer.
    std::string().swap(machine().memory_profile);
  }

  const Descriptor& descriptor() const override { return scheduler_.event_descriptor(); }

  int ioctl(unsigned long request, void* argument) override {
    // Counting comes first, so requests that the checks below refuse count as well.
    if (request != SubmitJobs::kCode && request != PostTermination::kCode) machine().count_request();
    // The request code itself encodes the size of its record, and only a request without one may
    // come with a null argument.
    require(argument || _IOC_SIZE(request) == 0, EFAULT);
    // This lets both handshake requests through at any stage. Their own handlers enforce the
    // order.
    require(stage_ == Stage::Ready || request == VersionCheck::kCode || request == SetContextFlags::kCode, EPERM);
    return dispatch<VersionCheck, SetContextFlags, SubmitJobs, GetGpuProperties, PostTermination, MemAlloc, MemQuery,
                    MemFree, SetUpCounters, DisjointQuery, GetVersionText, MemJitInit, MemSync, GetContextId,
                    AcquireTimeline, MemCommit, MemAlias, MemImport, MemFlagsChange, CreateFenceStream, ValidateFence,
                    MemProfileAdd, SoftEventUpdate, StickyResourceMap, StickyResourceUnmap, MemExecInit>(request,
                                                                                                         argument);
  }

  DeviceMapping mmap(size_t size, int protection, uint64_t offset) override {
    require(stage_ == Stage::Ready, EPERM);
    if (offset != kTrackingHandleOffset) return memory_->map(offset, size, protection);
    // The tracking handle has no memory behind it: the caller gets an inaccessible range of the
    // size it asked for, and on_unmap stays empty.
    return {checked(::mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0))};
  }

  ssize_t read(void* buffer, size_t size) override {
    require(size >= sizeof(JobEvent), ENOBUFS);
    // Only whole events are delivered: a buffer with room for two and a half takes at most two.
    // The scheduler counts events, the caller gets bytes.
    return scheduler_.read_events({static_cast<JobEvent*>(buffer), size / sizeof(JobEvent)}) * sizeof(JobEvent);
  }

 private:
  enum class Stage { Opened, VersionAgreed, Ready };

  // Compares the code with one record type after another by recursion, and a code that matches
  // none ends in ENOTTY. A new request needs its record in the list in ioctl and an overload of
  // serve.
  template <typename Record, typename... Others>
  int dispatch(unsigned long request, void* argument) {
    if (request != Record::kCode) {
      if constexpr (sizeof...(Others) == 0)
        throw Refusal{ENOTTY};
      else
        return dispatch<Others...>(request, argument);
    }
    Record empty{};
    // The handler works on the caller's own record, so the fields that it sets are the reply. The
    // empty record stands in when there is no argument.
    Record& record = argument ? *static_cast<Record*>(argument) : empty;
    // Handlers without a result report 0. The others return their own value, such as a length or a
    // new descriptor.
    if constexpr (std::is_void_v<decltype(serve(record))>)
      return serve(record), 0;
    else
      return serve(record);
  }

  void serve(VersionCheck& version) {
    require(stage_ == Stage::Opened, EPERM);
    version.major = settings_.kernel_major;
    version.minor = settings_.kernel_minor;
    stage_ = Stage::VersionAgreed;
  }
  void serve(SetContextFlags& request) {
    require(stage_ == Stage::VersionAgreed, EPERM);
    // Refused flags leave the stage as it was, so the caller can try again with others.
    require(request.flags.without(ContextFlag::KernelMask).empty());
    stage_ = Stage::Ready;
  }

  int serve(GetGpuProperties& request) {
    std::vector<uint8_t> stream = encode_properties(describe_gpu(settings_));
    return copy_to_user(request.buffer, request.size, stream.data(), stream.size());
  }
  int serve(GetVersionText& request) {
    // A text that does not fit is cut, and the result still says how long it is.
    std::span<char> buffer = user_array<char>(request.buffer, request.size);
    // No terminating zero is added. A buffer of 4 gets "K:si", and the result is still 11.
    kVersionText.copy(buffer.data(), buffer.size());
    return kVersionText.size();
  }
  void serve(GetContextId& request) { request.id = id_; }
  // The simulated GPU has no counters, and nothing ever disturbs its timestamps.
  void serve(SetUpCounters& request) { require(request.dump_buffer == 0, ENOTSUP); }
  void serve(DisjointQuery& request) { request.counter = 0; }

  void serve(SubmitJobs& request) {
    // The atoms are read with this JobAtom layout, so a caller that was built with another size
    // must be refused.
    require(request.atom_size == sizeof(JobAtom));
    scheduler_.submit(user_array<const JobAtom>(request.atoms, request.count));
  }
  void serve(PostTermination&) { scheduler_.post_termination(); }
  void serve(SoftEventUpdate& request) {
    GpuMemory memory(memory_->address_space());
    uint8_t* state = memory.try_translate(request.address, 1, Access::Read);
    require(state && request.state <= to_underlying(SoftEventState::Set));
    // The store is atomic because other threads may look at the byte meanwhile. It has to come
    // before the wake-up, or a woken thread could still find the old state.
    std::atomic_ref(*state).store(request.state);
    scheduler_.wake();
  }

  void serve(MemAlloc& request) { request.out = memory_->allocate(request.in); }
  void serve(MemImport& request) { request.out = memory_->import(request.in); }
  void serve(MemAlias& request) { request.out = memory_->alias(request.in); }
  void serve(MemFree& request) { memory_->free(request.address); }
  void serve(MemCommit& request) { memory_->commit(request.address, request.pages); }
  void serve(MemQuery& request) { request.value = memory_->query(request.in); }
  void serve(MemFlagsChange& request) { memory_->change_flags(request); }
  void serve(MemSync& request) { memory_->synchronise(request); }
  void serve(MemExecInit& request) { memory_->init_executable_zone(request.virtual_pages); }
  void serve(MemJitInit& request) { memory_->init_jit(request); }
  template <unsigned kNumber>
  void serve(StickyResources<kNumber>& request) {
    for (uint64_t address : user_array<const uint64_t>(request.handles, request.count)) {
      // Mapping and unmapping share this template, and the code of the record tells which of them
      // it is.
      memory_->set_sticky(address, request.kCode == StickyResourceMap::kCode);
    }
  }
  void serve(MemProfileAdd& request) {
    std::span<const char> text = user_array<const char>(request.text, request.length);
    std::lock_guard lock(machine().mutex);
    machine().memory_profile.assign(text.begin(), text.end());
    // Marks this device as the one whose closing discards the report.
    machine().memory_profile_owner = this;
  }

  int serve(AcquireTimeline&) { return silent_descriptor(); }
  int serve(CreateFenceStream& request) {
    // The name must end within its fixed array.
    require(std::memchr(request.name, '\0', sizeof request.name) != nullptr);
    return silent_descriptor();
  }
  void serve(ValidateFence& request) { require(is_fence(request.fd)); }

  // Copied once at opening, so the version and properties stay the same for the life of this
  // context.
  const MachineSettings settings_ = machine().read_settings();
  const uint32_t id_ = machine().next_context_id++;
  std::atomic<Stage> stage_ = Stage::Opened;
  std::shared_ptr<MemoryManager> memory_ = std::make_shared<MemoryManager>();
  // The scheduler refers to the memory manager, so it must be declared after it: members are built
  // in this order and destroyed in reverse.
  JobScheduler scheduler_{*memory_};
};

}  // namespace

std::shared_ptr<DeviceFile> open_gpu_device() { return std::make_shared<GpuDevice>(); }

}  // namespace quor::sim

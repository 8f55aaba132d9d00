// Device-side enqueue on the host's side: the entries that a launch committed to the default on-device queue become
// launches once it has completed, and the events of both complete once every child has.
//
//   parent completes  ->  each entry that it owns: a launch of the named kernel over the entry's range, with the
//                          entry's block as its first argument, after the parent's earlier children
//   last child done   ->  the entry's event record, then the parent's own event
#include "cl/device_enqueue.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "cctx/opencl_module.h"
#include "cl/device_queue.h"
#include "cl/device_state.h"
#include "cl/dispatch.h"
#include "cl/event.h"
#include "cl/kernel.h"
#include "cl/kernel_cache.h"
#include "cl/kernel_launch.h"
#include "cl/memory.h"
#include "cl/program.h"
#include "cl/queue.h"
#include "cl/svm.h"
#include "cmem/heap.h"

namespace quor {

using clcc_shared::qcl_clk_event_record;
using clcc_shared::qcl_device_queue_content;

struct qcl_launch_family {
  qcl_context* context = nullptr;
  qcl_context_device_state* state = nullptr;
  qcl_program* program = nullptr;      // Where the children's kernels come from; holds a reference.
  qcl_command_queue* queue = nullptr;  // The default on-device queue, or null; holds a reference.
  uint64_t owner = 0;                  // What the launch's entries name as their owner: unique for the process's life.
  qcl_event* event = nullptr;          // The launch's, once its command is final; holds a reference.
  std::atomic<EventStatus> status{EventStatus::Complete};  // Its children complete on threads of their own.
  std::atomic<uint32_t> pending{1};     // The launch until its command is final, and each child until it is done.
  qcl_launch_family* parent = nullptr;  // Whose pending count this family's end counts down.
  uint64_t event_record = 0;            // Of the entry that the launch was made for.
  cl_event last_child = nullptr;        // The next child runs after it; holds a reference.
  cmem_array<uint64_t> markers;         // Event records of the markers among the entries.
  // The memory of the launch's arguments, with references, once its command is final: its kernel may have asked for
  // its children's times to be written there.
  cmem_array<qcl_mem_object*> memory;
  bool adopted = false;    // A child's: a launch owns it.
  bool in_flight = false;  // A child's: it counts among its parent's children in flight.
  bool enqueuer = false;   // Its launch counts among the queue's enqueuers.
  std::atomic<uint32_t> children_in_flight{0};
};

namespace {

constexpr uint64_t kQueueHeaderSize = offsetof(qcl_device_command_queue, buffer);
constexpr uint64_t kEntrySize = sizeof(qcl_device_queue_content);
static_assert(kQueueHeaderSize == 24);
static_assert(kEntrySize == 400);
// The status with which the host marks an entry that it has taken; kernels never read an entry after its commit.
constexpr uint32_t kEntryTaken = UINT32_MAX;
// Entries that would launch more children than this at once wait until one of them has completed.
constexpr uint32_t kMaxChildrenInFlight = 128;

// Owners that entries name. A launch's address would not do: a family may take entries after its launch is gone, when
// another launch may have its address.
std::atomic<uint64_t> next_owner{1};

// The queue that this thread services, whose lock it holds.
thread_local qcl_command_queue* serviced = nullptr;

// Runs `change` under the queue's service lock, which this thread may hold already.
template <typename Change>
void with_service_lock(qcl_command_queue& queue, Change change) {
  if (serviced == &queue) return change();
  std::scoped_lock lock(queue.device_service_lock);
  change();
}

// The launch's kernel will write no more entries.
void stop_enqueuing(qcl_launch_family& family) {
  if (!std::exchange(family.enqueuer, false)) return;
  with_service_lock(*family.queue, [&] { --family.queue->device_enqueuers; });
}

// Where the host writes into GPU memory for a kernel: the CPU's view of the bytes, and the backing that they lie in.
struct HostView {
  uint8_t* bytes = nullptr;
  qcl_backing* backing = nullptr;
  uint64_t offset = 0;  // Of the bytes in the backing.

  void invalidate(uint64_t size) const { backing->invalidate_range(offset, size); }
  void flush(uint64_t size) const { backing->flush_range(offset, size); }
};

// Whether `size` bytes at `address` lie in the `room` bytes from `first`, on a 64-bit boundary.
bool lies_within(uint64_t address, uint64_t size, uint64_t first, uint64_t room) {
  return address >= first && room >= size && address - first <= room - size && address % alignof(uint64_t) == 0;
}

// The view of `size` bytes at `address` among the `room` bytes from byte `origin` of the backing.
std::optional<HostView> view_in(qcl_backing* backing, uint64_t origin, uint64_t room, uint64_t address, uint64_t size) {
  if (!backing || !backing->cpu_address() || !backing->gpu_address()) return std::nullopt;
  const uint64_t first = backing->gpu_address() + origin;
  if (!lies_within(address, size, first, room)) return std::nullopt;
  const uint64_t offset = origin + (address - first);
  return HostView{backing->cpu_address() + offset, backing, offset};
}

// `size` bytes at `address` in the state's event buffer, after its admin record.
std::optional<HostView> in_event_buffer(qcl_context_device_state& state, uint64_t address, uint64_t size) {
  if (!state.enqueue_buffer || !address) return std::nullopt;
  const uint64_t header = sizeof(qcl_enqueue_area_header);
  return view_in(qcl_mem_get_backing(*state.enqueue_buffer), header, state.enqueue_buffer->size - header, address,
                 size);
}

// The two times that capture_event_profiling_info asked for.
constexpr uint64_t kCapturedTimesSize = 2 * sizeof(uint64_t);

// Where a kernel asked for an event's times: memory that the event buffer, a launch of the family's line or an SVM
// allocation of the context holds. The kernel that asks is one of the line, which holds its arguments' memory until its
// children have completed; anything else is no place to write.
std::optional<HostView> captured_times_at(qcl_launch_family& family, uint64_t address) {
  if (auto view = in_event_buffer(*family.state, address, kCapturedTimesSize)) return view;
  for (const qcl_launch_family* line = &family; line; line = line->parent)
    for (qcl_mem_object* memory : line->memory)
      if (memory->kind == MemKind::Buffer)
        if (auto view =
                view_in(qcl_mem_get_backing(*memory), memory->origin, memory->size, address, kCapturedTimesSize))
          return view;
  qcl_alloc_record* record = nullptr;
  uint64_t offset = 0;
  if (!qcl_svm_lookup(family.context->svm, reinterpret_cast<const void*>(address), &record, &offset))
    return std::nullopt;
  return view_in(record->backing, 0, record->size, address, kCapturedTimesSize);
}

// Of an event record: the nanoseconds from the start of its kernel to the kernel's end and to the end of its last
// child. Zero for a marker, and for a kernel that never ran.
struct RecordTimes {
  uint64_t execution = 0;
  uint64_t completion = 0;
};

RecordTimes times_of(const qcl_launch_family& family) {
  if (!family.event) return {};
  auto time = [&](qcl_event_time which) {
    return family.event->times[static_cast<size_t>(which)].load(std::memory_order_relaxed);
  };
  const uint64_t start = time(qcl_event_time::Start);
  if (start == 0) return {};
  const uint64_t end = std::max(start, time(qcl_event_time::End));
  return {end - start, std::max(end, qcl_host_time_now()) - start};
}

// The times first, the status after them, then the times again where a kernel asked for them.
void complete_record(qcl_launch_family& family, uint64_t address, EventStatus status, const RecordTimes& times) {
  const std::optional<HostView> view = in_event_buffer(*family.state, address, sizeof(qcl_clk_event_record));
  if (!view) return;
  auto* record = reinterpret_cast<qcl_clk_event_record*>(view->bytes);
  view->invalidate(sizeof *record);
  record->execution_time = times.execution;
  record->completion_time = times.completion;
  const int32_t cl_status = is_error(status) ? CL_OUT_OF_RESOURCES : CL_COMPLETE;
  std::atomic_ref<int32_t>(record->status).store(cl_status, std::memory_order_release);
  const uint64_t asked = std::atomic_ref<uint64_t>(record->profiling).exchange(QCL_EVENT_PROFILING_DONE);
  view->flush(sizeof *record);
  if (asked == 0 || asked == QCL_EVENT_PROFILING_DONE) return;
  const std::optional<HostView> destination = captured_times_at(family, asked);
  if (!destination) return;
  const uint64_t captured[] = {times.execution, times.completion};
  std::memcpy(destination->bytes, captured, sizeof captured);
  destination->flush(sizeof captured);
}

void complete_family(qcl_launch_family* family);
void qcl_device_queue_service(qcl_launch_family& family);

void count_down(qcl_launch_family* family) {
  if (family->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) complete_family(family);
}

// The family needs its program no more. The last family of a program lets go of the program's cached kernels before
// its event completes, so that the application finds the program as it left it.
void release_program(qcl_launch_family& family) {
  qcl_program* program = std::exchange(family.program, nullptr);
  if (!program) return;
  qcl_kernel_cache_family_end(*program);
  qcl_release(program);
}

void destroy_family(qcl_launch_family* family) {
  for (qcl_mem_object* memory : family->memory) qcl_release(memory);
  if (family->last_child) qcl_release(qcl_cast<qcl_event>(family->last_child));
  qcl_release(family->queue);
  release_program(*family);
  cmem_delete(family);
}

void complete_family(qcl_launch_family* family) {
  complete_record(*family, family->event_record, family->status, times_of(*family));
  for (uint64_t marker : family->markers) complete_record(*family, marker, family->status, {});
  release_program(*family);
  if (family->event) {
    qcl_event_complete(*family->event, family->status);
    if (qcl_command_queue* queue = family->event->queue) qcl_command_queue_enqueued_ran(*queue, *family->event);
    qcl_release(family->event);
  }
  qcl_launch_family* parent = family->parent;
  if (const EventStatus status = family->status; parent && is_error(status)) parent->status = status;
  const bool frees_a_place = family->in_flight;
  destroy_family(family);
  if (!parent) return;
  // Entries that waited for a place among the children in flight may take this one's.
  if (frees_a_place && parent->children_in_flight.fetch_sub(1) == kMaxChildrenInFlight && !serviced)
    qcl_device_queue_service(*parent);
  count_down(parent);
}

qcl_launch_family* make_family(qcl_context_device_state& state, qcl_program& program, qcl_launch_family* parent,
                               uint64_t event_record) {
  auto* family = cmem_new<qcl_launch_family>(state.context->opencl().heap);
  if (!family) return nullptr;
  family->context = state.context;
  family->state = &state;
  family->program = &program;
  qcl_retain(program);
  qcl_kernel_cache_family_begin(program);
  family->parent = parent;
  family->event_record = event_record;
  family->markers = cmem_array<uint64_t>(state.context->opencl().heap);
  family->memory = cmem_array<qcl_mem_object*>(state.context->opencl().heap);
  if (parent) parent->pending.fetch_add(1, std::memory_order_relaxed);
  return family;
}

// Whether an entry is one that this runtime can run: filled in, naming a kernel or none within its bytes, for the
// queue it was read from, over a range of at most three dimensions and a few local sizes.
bool is_sound(const qcl_device_queue_content& entry, const qcl_launch_family& family) {
  if (entry.magic != QCL_QCONT_MAGIC || entry.status != clcc_shared::QCL_ENQUEUE_NO_ERROR) return false;
  if (entry.queue != reinterpret_cast<uintptr_t>(family.queue)) return false;
  if (!std::memchr(entry.name, 0, sizeof entry.name) || entry.num_locals > QCL_MAX_LOCALS) return false;
  if (entry.ndrange.work_dim == QCL_MARKER_WORK_DIM) return entry.name[0] == 0;
  if (entry.ndrange.work_dim > 3 || entry.name[0] == 0) return false;
  for (uint32_t axis = 0; axis < entry.ndrange.work_dim; ++axis)
    if (entry.ndrange.global_work_size[axis] == 0) return false;
  return std::all_of(entry.locals, entry.locals + entry.num_locals, [](size_t size) { return size != 0; });
}

uint64_t event_record_of(const qcl_device_queue_content& entry) {
  uint64_t address = 0;
  std::memcpy(&address, entry.block_context + QCL_BLOCK_EVENT_OFFSET, sizeof address);
  return address;
}

// Every name that an entry can hold is told apart in the kernel cache.
static_assert(kKernelCacheNameSize >= sizeof(qcl_device_queue_content::name));

// The child kernel with the entry's block as argument 0 and its local sizes after it, launched after the family's
// earlier children.
qcl_status launch_entry(qcl_launch_family& family, const qcl_device_queue_content& entry) {
  qcl_status status = QCL_SUCCESS;
  qcl_kernel* kernel = qcl_kernel_cache_take(*family.program, entry.name, status);
  if (!kernel) return status;
  qcl_mem_object* block = qcl_buffer_create(*family.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR,
                                            sizeof entry.block_context, const_cast<char*>(entry.block_context), status);
  if (block) {
    cl_mem handle = qcl_handle<cl_mem>(block);
    status = qcl_kernel_set_arg(*kernel, 0, sizeof handle, &handle);
  }
  for (uint32_t local = 0; !status && local < entry.num_locals; ++local)
    status = qcl_kernel_set_arg(*kernel, local + 1, entry.locals[local], nullptr);
  cl_event done = nullptr;
  qcl_launch_family* child =
      status ? nullptr : make_family(*family.state, *family.program, &family, event_record_of(entry));
  if (!status && !child) status = QCL_OUT_OF_HOST_MEMORY;
  if (!status) {
    const auto& range = entry.ndrange;
    const bool sized = range.local_work_size[0] != 0;
    status = qcl_command_queue_enqueue_child(*family.queue, *kernel, range.work_dim, range.global_work_offset,
                                             range.global_work_size, sized ? range.local_work_size : nullptr,
                                             family.last_child ? 1 : 0, &family.last_child, &done, child);
    if (!child->adopted) {
      qcl_launch_family_abandon(child);
    } else if (!status) {
      child->in_flight = true;
      family.children_in_flight.fetch_add(1);
    }
  } else {
    complete_record(family, event_record_of(entry), EventStatus::Failed, {});
  }
  if (done) {
    if (family.last_child) qcl_release(qcl_cast<qcl_event>(family.last_child));
    family.last_child = done;
  }
  if (block) qcl_release(block);
  qcl_kernel_cache_give_back(kernel);
  return status;
}

// Once every entry is taken and no kernel that may enqueue here runs, no kernel writes the room before its next
// allocation: it starts again from the beginning, cleared, since kernels commit over entries that look filled in.
void reclaim_room(qcl_command_queue& queue, qcl_backing& backing, const qcl_device_command_queue& seen) {
  const uint64_t capacity = queue.device_queue_buffer->size - kQueueHeaderSize;
  const uint64_t used = std::min<uint64_t>(std::max<uint64_t>(seen.alloc, seen.commit), capacity);
  if (used == 0) return;
  qcl_device_command_queue header{};
  header.size = static_cast<uint32_t>(capacity);
  header.queue = reinterpret_cast<uintptr_t>(&queue);
  std::memcpy(backing.cpu_address(), &header, sizeof header);
  std::memset(backing.cpu_address() + kQueueHeaderSize, 0, used);
  backing.flush_range(0, kQueueHeaderSize + used);
  queue.device_processed = 0;
}

// Takes each sound entry that the family's launch owns, in order: markers complete with the family, kernels launch.
// A launch that fails fails the family, and the entry's event with it.
void qcl_device_queue_service(qcl_launch_family& family) {
  qcl_command_queue& queue = *family.queue;
  qcl_backing* backing = qcl_mem_get_backing(*queue.device_queue_buffer);
  if (!backing) return;
  std::scoped_lock lock(queue.device_service_lock);
  serviced = &queue;
  uint8_t* base = backing->cpu_address();
  backing->invalidate_range(0, queue.device_queue_buffer->size);
  qcl_device_command_queue header;
  std::memcpy(&header, base, sizeof header);
  const uint64_t capacity = queue.device_queue_buffer->size - kQueueHeaderSize;
  const uint64_t end = std::min<uint64_t>(header.commit, capacity);
  bool launched = false;
  for (uint64_t offset = queue.device_processed; offset + kEntrySize <= end; offset += kEntrySize) {
    auto* stored = reinterpret_cast<qcl_device_queue_content*>(base + kQueueHeaderSize + offset);
    // Read once: the fields checked are those of the copy, whatever the GPU writes meanwhile.
    qcl_device_queue_content entry;
    std::memcpy(&entry, stored, sizeof entry);
    if (entry.status == kEntryTaken || entry.owner_payload != family.owner) continue;
    // The rest waits for a child to complete, which services the queue again.
    if (family.children_in_flight.load() >= kMaxChildrenInFlight) break;
    stored->status = kEntryTaken;
    backing->flush_range(kQueueHeaderSize + offset, sizeof stored->status);
    if (!is_sound(entry, family)) {
      family.status = EventStatus::InvalidCommand;
      continue;
    }
    if (entry.ndrange.work_dim == QCL_MARKER_WORK_DIM) {
      if (const uint64_t record = event_record_of(entry); record && failed(family.markers.push_back(record)))
        family.status = EventStatus::Failed;
      continue;
    }
    // A child that could not be launched has failed the family, and its entry's event.
    if (launch_entry(family, entry)) family.status = EventStatus::Failed;
    launched = true;
  }
  // Entries that every owner has taken are behind the queue for good.
  while (queue.device_processed + kEntrySize <= end &&
         reinterpret_cast<qcl_device_queue_content*>(base + kQueueHeaderSize + queue.device_processed)->status ==
             kEntryTaken)
    queue.device_processed += kEntrySize;
  if (queue.device_enqueuers == 0 && queue.device_processed + kEntrySize > end) reclaim_room(queue, *backing, header);
  if (launched) static_cast<void>(qcl_command_queue_flush(queue));
  serviced = nullptr;
}

}  // namespace

qcl_status qcl_device_enqueue_begin(qcl_kernel_launch& launch, qcl_device_kernel& device_kernel,
                                    qcl_launch_family* child) {
  qcl_context_device_state& state = *device_kernel.state;
  auto* queue = static_cast<qcl_command_queue*>(state.default_queue.load(std::memory_order_acquire));
  const bool enqueues = device_kernel.binary->launch_symbols[size_t(qcl_launch_symbol::OwnerPayload)] >= 0 && queue &&
                        queue->device_queue_buffer;
  if (!child && !enqueues) return QCL_SUCCESS;
  qcl_backing* events = state.enqueue_buffer ? qcl_mem_get_backing(*state.enqueue_buffer) : nullptr;
  if (!events) return QCL_MEM_OBJECT_ALLOCATION_FAILURE;
  qcl_launch_family* family = child ? child : make_family(state, *launch.kernel->program, nullptr, 0);
  if (!family) return QCL_OUT_OF_HOST_MEMORY;
  family->adopted = true;
  if (enqueues) {
    family->queue = queue;
    qcl_retain(*queue);
    with_service_lock(*queue, [&] { ++queue->device_enqueuers; });
    family->enqueuer = true;
  }
  family->owner = next_owner.fetch_add(1, std::memory_order_relaxed);
  launch.family = family;

  const uint64_t values[] = {family->owner, events->gpu_address()};
  const qcl_launch_symbol symbols[] = {qcl_launch_symbol::OwnerPayload, qcl_launch_symbol::EventBuffer};
  for (size_t at = 0; at < std::size(values); ++at) {
    uint8_t bytes[sizeof(uint64_t)];
    std::memcpy(bytes, &values[at], sizeof bytes);
    qcl_dispatch_write_value(device_kernel.pool, device_kernel.binary->launch_symbols[size_t(symbols[at])], bytes);
  }
  return QCL_SUCCESS;
}

void qcl_device_enqueue_end(qcl_kernel_launch& launch, qcl_event& event, EventStatus status) {
  qcl_launch_family* family = std::exchange(launch.family, nullptr);
  if (is_error(status)) family->status = status;
  if (family->queue) stop_enqueuing(*family);
  family->memory = std::move(launch.memory);
  qcl_retain(event);
  family->event = &event;
  if (family->queue && !is_error(status)) qcl_device_queue_service(*family);
  count_down(family);
}

void qcl_launch_family_abandon(qcl_launch_family* family) {
  if (!family) return;
  if (family->queue) stop_enqueuing(*family);
  family->status = EventStatus::Failed;
  complete_family(family);
}

}  // namespace quor

// Device-side enqueue. A kernel enqueues by filling an entry of its on-device queue, which the host reads up to the
// queue's commit offset and turns into a launch of the kernel that the entry names, a child of the enqueuing one:
//
//   alloc   an atomic add takes the entry's 400 bytes
//   fill    name, block, range, local sizes; the magic word last
//   commit  compare-exchanges move the commit offset over every entry whose magic word is there, in order, so that
//           whoever fills the last of a run of entries moves it over all of them
//
// Events are 48-byte records of the event buffer, taken from its free list or from its unused rest; the host
// completes the event of an entry when the entry's kernel and all its children have. The entry points of the front
// end's calls are in device_enqueue.ll.

#include "library.h"

extern global const ulong __vesl_event_buffer;       // The event admin record, then the events.
extern global const ulong __vesl_default_cmd_queue;  // The default on-device queue, or 0.
extern global const ulong __vesl_owner_payload;      // The launch that runs, for the host.

// The address of the name of a kernel, which the compiler makes of the kernel's address.
constant char* __clcc_dse_kernel_name(generic void* enqueued);

typedef volatile global atomic_uint* shared_word;
typedef volatile global atomic_ulong* shared_address;

enum { kEnqueueSucceeded = CLK_SUCCESS, kEnqueueFailed = CLK_ENQUEUE_FAILURE };

// The largest work group of any kernel: the library's work-group collectives hold a word for each work-item.
#define LARGEST_WORK_GROUP 512u

// ---- Events

static global __clk_event_admin* event_admin(void) { return (global __clk_event_admin*)__vesl_event_buffer; }

// An event as the entry points pass it: the address of its record, or all ones for none.
typedef global __clk_event_record* event_record;
#define NO_EVENT ((event_record)CLK_NULL_EVENT_ADDRESS)
#define CLK_NULL_EVENT_ADDRESS __SIZE_MAX__

static global __clk_event_record* head_record(ulong head) {
  return (global __clk_event_record*)(head & QCL_EVENT_ADDRESS_MASK);
}

// The record after `record` on the free list, read atomically: once the record is taken, its holder writes there.
static ulong next_free_of(global __clk_event_record* record) {
  return atomic_load_explicit((shared_address)&record->next_free, memory_order_relaxed, memory_scope_device);
}

static void set_next_free(global __clk_event_record* record, ulong next) {
  atomic_store_explicit((shared_address)&record->next_free, next, memory_order_relaxed, memory_scope_device);
}

// The head of the free list, taken; null when the list is empty. The head word counts the records taken, so that a
// work-item that read the head before others took it and the record after it, and gave the head back, fails its
// exchange: the record after the head that it read is in use.
static global __clk_event_record* take_free_record(shared_address free_list) {
  ulong head = atomic_load_explicit(free_list, memory_order_acquire, memory_scope_device);
  while (head_record(head)) {
    ulong count = (head & ~QCL_EVENT_ADDRESS_MASK) + QCL_EVENT_TAKEN_ONCE;
    ulong next = count | next_free_of(head_record(head));
    if (atomic_compare_exchange_weak_explicit(free_list, &head, next, memory_order_acq_rel, memory_order_acquire,
                                              memory_scope_device))
      return head_record(head);
  }
  return 0;
}

// A record of the free list, or of the rest never used; null when the buffer is full.
static global __clk_event_record* take_event_record(void) {
  global __clk_event_admin* admin = event_admin();
  if (!admin) return 0;
  global __clk_event_record* record = take_free_record((shared_address)&admin->free_list);
  if (record) return record;
  shared_address unused = (shared_address)&admin->next_unused;
  ulong taken = atomic_fetch_add_explicit(unused, sizeof(__clk_event_record), memory_order_acq_rel,
                                          memory_scope_device);
  if (taken + sizeof(__clk_event_record) > (ulong)admin->last_event) return 0;
  return (global __clk_event_record*)taken;
}

// A record given back keeps the count of the head word: only taking a record makes a head that was read stale.
static void give_back_event_record(global __clk_event_record* record) {
  shared_address free_list = (shared_address)&event_admin()->free_list;
  ulong head = atomic_load_explicit(free_list, memory_order_acquire, memory_scope_device);
  do {
    set_next_free(record, (ulong)head_record(head));
  } while (!atomic_compare_exchange_weak_explicit(free_list, &head,
                                                  (head & ~QCL_EVENT_ADDRESS_MASK) | (ulong)record,
                                                  memory_order_acq_rel, memory_order_acquire, memory_scope_device));
}

static event_record new_event(uint kind) {
  event_record record = take_event_record();
  if (!record) return NO_EVENT;
  set_next_free(record, 0);
  record->references = 1;
  record->profiling = 0;
  record->execution_time = 0;
  record->completion_time = 0;
  record->kind = kind;
  atomic_store_explicit((volatile global atomic_int*)&record->status, CL_SUBMITTED, memory_order_release,
                        memory_scope_device);
  return record;
}

static int status_of(global __clk_event_record* record) {
  return atomic_load_explicit((volatile global atomic_int*)&record->status, memory_order_acquire,
                              memory_scope_device);
}

static bool is_complete(global __clk_event_record* record) { return status_of(record) <= CL_COMPLETE; }

bool __vesl_is_valid_event(event_record event) { return event != NO_EVENT && event != 0; }

event_record __vesl_create_user_event(void) { return new_event(QCL_CLK_EVENT_USER); }

void __vesl_retain_event(event_record event) {
  if (!__vesl_is_valid_event(event)) return;
  atomic_fetch_add_explicit((shared_word)&event->references, 1, memory_order_relaxed, memory_scope_device);
}

// An event that is released before it completes stays with the host, which still completes it: its record is not
// used again.
void __vesl_release_event(event_record record) {
  if (!__vesl_is_valid_event(record)) return;
  uint before = atomic_fetch_sub_explicit((shared_word)&record->references, 1, memory_order_acq_rel,
                                          memory_scope_device);
  if (before == 1 && is_complete(record)) give_back_event_record(record);
}

void __vesl_set_user_event_status(event_record record, int status) {
  if (!__vesl_is_valid_event(record) || status > CL_COMPLETE) return;
  if (record->kind != QCL_CLK_EVENT_USER) return;
  atomic_store_explicit((volatile global atomic_int*)&record->status, status, memory_order_release,
                        memory_scope_device);
}

// The two times go to `value` when the host completes the event, or now when it already has.
void __vesl_capture_event_profiling_info(event_record record, clk_profiling_info name, global void* value) {
  if (!__vesl_is_valid_event(record) || name != CLK_PROFILING_COMMAND_EXEC_TIME) return;
  ulong expected = 0;
  if (atomic_compare_exchange_strong_explicit((shared_address)&record->profiling, &expected, (ulong)value,
                                              memory_order_acq_rel, memory_order_acquire, memory_scope_device))
    return;
  if (expected != QCL_EVENT_PROFILING_DONE) return;
  global ulong* times = (global ulong*)value;
  times[0] = record->execution_time;
  times[1] = record->completion_time;
}

// ---- Queues and ranges

// A queue as the entry points pass it: the address of its buffer.
typedef global __device_command_queue* device_queue;

device_queue __vesl_get_default_queue(void) { return (device_queue)__vesl_default_cmd_queue; }

static ndrange_t range_of(uint dimensions, const size_t* offset, const size_t* global_size, const size_t* local_size) {
  ndrange_t range;
  range.work_dim = dimensions;
  for (uint d = 0; d < 3; ++d) {
    bool used = d < dimensions;
    range.global_work_offset[d] = used && offset ? offset[d] : 0;
    range.global_work_size[d] = used ? global_size[d] : 1;
    range.local_work_size[d] = used && local_size ? local_size[d] : 0;
  }
  return range;
}

ndrange_t OVERLOADABLE ndrange_1D(size_t global_size) { return range_of(1, 0, &global_size, 0); }
ndrange_t OVERLOADABLE ndrange_1D(size_t global_size, size_t local_size) {
  return range_of(1, 0, &global_size, &local_size);
}
ndrange_t OVERLOADABLE ndrange_1D(size_t offset, size_t global_size, size_t local_size) {
  return range_of(1, &offset, &global_size, &local_size);
}

#define RANGES(dimensions)                                                                                        \
  ndrange_t OVERLOADABLE ndrange_##dimensions##D(const private size_t* global_size) {                             \
    return range_of(dimensions, 0, global_size, 0);                                                              \
  }                                                                                                               \
  ndrange_t OVERLOADABLE ndrange_##dimensions##D(const private size_t* global_size,                              \
                                                 const private size_t* local_size) {                             \
    return range_of(dimensions, 0, global_size, local_size);                                                     \
  }                                                                                                               \
  ndrange_t OVERLOADABLE ndrange_##dimensions##D(const private size_t* offset, const private size_t* global_size, \
                                                 const private size_t* local_size) {                             \
    return range_of(dimensions, offset, global_size, local_size);                                                \
  }
RANGES(2)
RANGES(3)

// ---- Entries

// What Clang puts at the start of a block.
typedef struct {
  int size;
  int align;
  generic void* invoke;
} block_header;

static global __device_queue_content* entry_at(global __device_command_queue* queue, uint offset) {
  return (global __device_queue_content*)(queue->buffer + offset);
}

static bool is_filled(global __device_queue_content* entry) {
  return atomic_load_explicit((shared_word)&entry->magic, memory_order_acquire, memory_scope_device) ==
         QCL_QCONT_MAGIC;
}

// Moves the commit offset over the filled entries that follow it.
static void commit_filled(global __device_command_queue* queue) {
  shared_word commit = (shared_word)&queue->commit;
  uint at = atomic_load_explicit(commit, memory_order_acquire, memory_scope_device);
  while (at + sizeof(__device_queue_content) <= queue->size && is_filled(entry_at(queue, at))) {
    uint next = at + sizeof(__device_queue_content);
    if (atomic_compare_exchange_weak_explicit(commit, &at, next, memory_order_acq_rel, memory_order_acquire,
                                              memory_scope_device))
      at = next;
  }
}

// The bytes of `name` with their terminator, or 0 when the name is empty or longer than an entry holds.
static uint name_bytes(constant char* name) {
  uint length = 0;
  while (length < QCL_QCONT_MAX_NAME_LEN && name[length]) ++length;
  return length == 0 || length == QCL_QCONT_MAX_NAME_LEN ? 0 : length + 1;
}

static void copy_bytes(global uchar* to, const generic uchar* from, uint count) {
  for (uint i = 0; i < count; ++i) to[i] = from[i];
}

static void copy_name(global char* to, constant char* from, uint count) {
  for (uint i = 0; i < count; ++i) to[i] = from[i];
}

#define NO_ROOM UINT_MAX

// The offset of a new entry, or NO_ROOM. A full queue is not added to: the enqueues that keep failing on it would
// carry the offset past 32 bits, round to the start, and take entries that the host has still to read.
static uint take_entry(global __device_command_queue* queue) {
  shared_word alloc = (shared_word)&queue->alloc;
  ulong end = queue->size;
  if ((ulong)atomic_load_explicit(alloc, memory_order_relaxed, memory_scope_device) + sizeof(__device_queue_content) >
      end)
    return NO_ROOM;
  uint offset = atomic_fetch_add_explicit(alloc, sizeof(__device_queue_content), memory_order_relaxed,
                                          memory_scope_device);
  return (ulong)offset + sizeof(__device_queue_content) > end ? NO_ROOM : offset;
}

// Fills an entry of `queue` for `kernel` over `range` with the block `block` and `locals` local sizes, and gives it
// `event`. Fails, writing nothing, when the entry would not be whole or the queue has no room.
static int enqueue_entry(device_queue target, const private ndrange_t* range, constant char* name,
                         const generic block_header* block, uint locals, const private ulong* local_sizes,
                         event_record event) {
  uint name_size = name ? name_bytes(name) : 1;
  bool fits = target && name_size && locals <= QCL_MAX_LOCALS && (!block || block->size <= QCL_BLOCK_LITERAL_MAX);
  if (!fits) return kEnqueueFailed;
  uint offset = take_entry(target);
  if (offset == NO_ROOM) return kEnqueueFailed;

  global __device_queue_content* entry = entry_at(target, offset);
  entry->status = QCL_ENQUEUE_NO_ERROR;
  global uchar* context = (global uchar*)entry->block_context;
  for (uint i = 0; i < QCL_BLOCK_CONTEXT_SIZE; ++i) context[i] = 0;
  if (name) copy_name(entry->name, name, name_size);
  else entry->name[0] = 0;
  if (block) copy_bytes(context, (const generic uchar*)block, block->size);
  *(global ulong*)(context + QCL_BLOCK_EVENT_OFFSET) = (ulong)event;
  entry->ndrange = *range;
  entry->queue = target->queue;
  entry->owner_payload = __vesl_owner_payload;
  entry->num_locals = locals;
  for (uint i = 0; i < QCL_MAX_LOCALS; ++i) entry->locals[i] = i < locals ? local_sizes[i] : 0;
  atomic_store_explicit((shared_word)&entry->magic, QCL_QCONT_MAGIC, memory_order_release, memory_scope_device);
  commit_filled(target);
  return kEnqueueSucceeded;
}

// An event for `returned` when it asks for one, or no event; false when none can be had.
static bool event_for(generic event_record* returned, event_record* event) {
  *event = returned ? new_event(QCL_CLK_EVENT_COMMAND) : 0;
  return *event != NO_EVENT;
}

static bool waits_soundly(uint count, const generic event_record* wait_list) { return (count == 0) == !wait_list; }

// Enqueues `enqueued` when it is a kernel, else a marker; gives the entry's event to `returned` when it asks.
static int enqueue(device_queue queue, const private ndrange_t* range, generic void* enqueued,
                   const generic void* block, uint locals, const private ulong* local_sizes,
                   generic event_record* returned) {
  event_record event;
  if (!event_for(returned, &event)) return kEnqueueFailed;
  constant char* name = enqueued ? __clcc_dse_kernel_name(enqueued) : 0;
  int status = enqueue_entry(queue, range, name, (const generic block_header*)block, locals, local_sizes, event);
  if (status != kEnqueueSucceeded) {
    // Nobody has seen it.
    if (event) give_back_event_record(event);
    return status;
  }
  if (returned) *returned = event;
  return status;
}

int __vesl_enqueue_kernel(device_queue queue, const private ndrange_t* range, generic void* enqueued,
                          const generic void* block, uint locals, const private ulong* local_sizes, uint wait_count,
                          const generic event_record* wait_list, generic event_record* returned) {
  if (!waits_soundly(wait_count, wait_list) || range->work_dim < 1 || range->work_dim > 3) return kEnqueueFailed;
  return enqueue(queue, range, enqueued, block, locals, local_sizes, returned);
}

int __vesl_enqueue_marker(device_queue queue, uint wait_count, const generic event_record* wait_list,
                          generic event_record* returned) {
  if (wait_count == 0 || !wait_list || !returned) return kEnqueueFailed;
  ndrange_t nothing = range_of(QCL_MARKER_WORK_DIM, 0, 0, 0);
  return enqueue(queue, &nothing, 0, 0, 0, 0, returned);
}

uint __vesl_kernel_work_group_size(void) { return LARGEST_WORK_GROUP; }

// The work-items of a work group of `range`; a range that leaves the local size to the runtime counts as the largest
// work group.
static uint work_group_items(const private ndrange_t* range) {
  size_t items = 1;
  for (uint d = 0; d < range->work_dim && d < 3; ++d) {
    if (range->local_work_size[d] == 0) return LARGEST_WORK_GROUP;
    items *= range->local_work_size[d];
  }
  return (uint)min(items, (size_t)LARGEST_WORK_GROUP);
}

uint __vesl_kernel_max_sub_group_size_for_ndrange(const private ndrange_t* range) {
  return min(get_max_sub_group_size(), work_group_items(range));
}

uint __vesl_kernel_sub_group_count_for_ndrange(const private ndrange_t* range) {
  uint lanes = get_max_sub_group_size();
  return (work_group_items(range) + lanes - 1) / lanes;
}
uint __vesl_kernel_preferred_work_group_size_multiple(void) { return get_max_sub_group_size(); }

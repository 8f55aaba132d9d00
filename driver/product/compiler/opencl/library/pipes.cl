// Pipes. A pipe's memory is its control block (__pipe_t), a slot of three words for each packet, then the packets. A
// packet passes four positions, each a count of packets that runs from 0 to twice the capacity and wraps there:
//
//   read_start <= read_end <= write_start <= write_end
//   consumed      being read   readable       being written
//
// A reservation takes the next packets at read_end or write_end by a compare-exchange and marks their slots; its id
// is the address of its first slot, which holds the reservation's position and size. A commit marks its slots done
// and moves read_start or write_start over every done slot in order, each step a compare-exchange, so that windows may
// commit in any order and any committer may move the start for others. No lane waits for another: the lanes of a warp
// that run together make progress whatever the others do. A plain read or write is a reservation of one packet, its
// copy and its commit. The entry points of the front end's calls are in pipes.ll, which hands the pipe and the
// reservation over as the pointers that they are.

#include "library.h"

typedef struct {
  uint state;
  uint position;  // Of the reservation that begins here.
  uint count;     // Its packets.
} pipe_slot;
_Static_assert(sizeof(pipe_slot) == 12, "the runtime makes room for 12 bytes a slot");

enum {
  kSlotFree,
  kSlotWriting,  // Reserved by a writer.
  kSlotWritten,
  kSlotReading,  // Reserved by a reader.
};

enum { kPipeSucceeded = 0, kPipeFailed = -1 };

typedef volatile global atomic_uint* shared_word;

static shared_word word(volatile global uint* field) { return (shared_word)field; }

static uint load(volatile global uint* field) {
  return atomic_load_explicit(word(field), memory_order_acquire, memory_scope_device);
}

static void store(volatile global uint* field, uint value) {
  atomic_store_explicit(word(field), value, memory_order_release, memory_scope_device);
}

static bool exchanged(volatile global uint* field, uint expected, uint desired) {
  return atomic_compare_exchange_strong_explicit(word(field), &expected, desired, memory_order_acq_rel,
                                                 memory_order_acquire, memory_scope_device);
}

static global pipe_slot* slots_of(global __pipe_t* control) { return (global pipe_slot*)(control + 1); }

static global pipe_slot* slot_at(global __pipe_t* control, uint position) {
  return &slots_of(control)[position % control->max_num_packets];
}

static global uchar* packet_at(global __pipe_t* control, uint position) {
  return (global uchar*)(slots_of(control) + control->max_num_packets) +
         (size_t)(position % control->max_num_packets) * control->packet_size;
}

// Positions run modulo twice the capacity, so that a full pipe differs from an empty one.
static uint distance(global __pipe_t* control, uint from, uint to) {
  uint span = 2 * control->max_num_packets;
  return (to + span - from) % span;
}

static uint advanced(global __pipe_t* control, uint position, uint count) {
  return (position + count) % (2 * control->max_num_packets);
}

// Takes `count` packets at `end`, when `room` says that there are as many between it and `limit`.
static global void* reserve(global __pipe_t* control, volatile global uint* end, volatile global uint* limit,
                            uint count, bool reading, uint state) {
  if (!count || count > control->max_num_packets) return 0;
  uint first;
  for (;;) {
    first = load(end);
    uint bound = load(limit);
    uint room = reading ? distance(control, first, bound)
                        : control->max_num_packets - distance(control, bound, first);
    if (room < count) return 0;
    if (exchanged(end, first, advanced(control, first, count))) break;
  }
  for (uint i = 0; i < count; ++i) store(&slot_at(control, advanced(control, first, i))->state, state);
  global pipe_slot* id = slot_at(control, first);
  id->position = first;
  id->count = count;
  return id;
}

// Marks the window of `id` done, then moves `start` over the done slots before `end`, and counts what passed. A
// commit of no reservation does nothing.
static void commit(global __pipe_t* control, global pipe_slot* id, volatile global uint* start,
                   volatile global uint* end, uint done, bool reading) {
  if (!id) return;
  uint position = id->position, count = id->count;
  for (uint i = 0; i < count; ++i) store(&slot_at(control, advanced(control, position, i))->state, done);
  uint passed = 0;
  for (;;) {
    uint at = load(start);
    if (at == load(end) || load(&slot_at(control, at)->state) != done) break;
    if (exchanged(start, at, advanced(control, at, 1))) ++passed;
  }
  // The packets in the pipe, and those that passed it, for logging.
  atomic_fetch_add_explicit(word(&control->count), reading ? -passed : passed, memory_order_relaxed,
                            memory_scope_device);
  atomic_fetch_add_explicit(word(reading ? &control->read_count : &control->write_count), count,
                            memory_order_relaxed, memory_scope_device);
}

// The four steps that change a pipe keep the names under which code generation runs them one lane after another, on
// GPUs whose lanes must not run them together.
__attribute__((noinline)) global void* __reserve_write_pipe_lock(global __pipe_t* control, uint count) {
  return reserve(control, &control->write_end, &control->read_start, count, false, kSlotWriting);
}

__attribute__((noinline)) void __commit_write_pipe_lock(global __pipe_t* control, global void* id) {
  commit(control, id, &control->write_start, &control->write_end, kSlotWritten, false);
}

__attribute__((noinline)) global void* __reserve_read_pipe_lock(global __pipe_t* control, uint count) {
  return reserve(control, &control->read_end, &control->write_start, count, true, kSlotReading);
}

__attribute__((noinline)) void __commit_read_pipe_lock(global __pipe_t* control, global void* id) {
  commit(control, id, &control->read_start, &control->read_end, kSlotFree, true);
}

static void copy_bytes(generic uchar* to, const generic uchar* from, uint size) {
  for (uint i = 0; i < size; ++i) to[i] = from[i];
}

// Packet `index` of the reservation `id`; kPipeFailed when the reservation holds no such packet.
int __vesl_pipe_read_reserved(global __pipe_t* control, global void* id, uint index, generic void* packet) {
  global pipe_slot* first = id;
  if (!first || index >= first->count) return kPipeFailed;
  copy_bytes(packet, packet_at(control, advanced(control, first->position, index)), control->packet_size);
  return kPipeSucceeded;
}

int __vesl_pipe_write_reserved(global __pipe_t* control, global void* id, uint index, const generic void* packet) {
  global pipe_slot* first = id;
  if (!first || index >= first->count) return kPipeFailed;
  copy_bytes(packet_at(control, advanced(control, first->position, index)), packet, control->packet_size);
  return kPipeSucceeded;
}

int __vesl_pipe_read(global __pipe_t* control, generic void* packet) {
  global void* id = __reserve_read_pipe_lock(control, 1);
  if (!id) return kPipeFailed;
  __vesl_pipe_read_reserved(control, id, 0, packet);
  __commit_read_pipe_lock(control, id);
  return kPipeSucceeded;
}

int __vesl_pipe_write(global __pipe_t* control, const generic void* packet) {
  global void* id = __reserve_write_pipe_lock(control, 1);
  if (!id) return kPipeFailed;
  __vesl_pipe_write_reserved(control, id, 0, packet);
  __commit_write_pipe_lock(control, id);
  return kPipeSucceeded;
}

// Packets in the pipe that no reader has taken.
uint __vesl_pipe_packets(global __pipe_t* control) {
  return distance(control, load(&control->read_end), load(&control->write_start));
}
uint __vesl_pipe_capacity(global __pipe_t* control) { return control->max_num_packets; }

// The reservations of work groups and sub-groups: the first work-item reserves, and all share its id; the commit
// waits for all of them.
static ulong reserved(global __pipe_t* control, uint count, bool reading) {
  return (ulong)(reading ? __reserve_read_pipe_lock(control, count) : __reserve_write_pipe_lock(control, count));
}

static void commit_if(bool first, global __pipe_t* control, global void* id, bool reading) {
  if (!first) return;
  if (reading) __commit_read_pipe_lock(control, id);
  else __commit_write_pipe_lock(control, id);
}

global void* __vesl_pipe_group_reserve(global __pipe_t* control, uint count, bool reading) {
  ulong id = get_local_linear_id() == 0 ? reserved(control, count, reading) : 0;
  return (global void*)work_group_broadcast(id, 0);
}

void __vesl_pipe_group_commit(global __pipe_t* control, global void* id, bool reading) {
  work_group_barrier(CLK_GLOBAL_MEM_FENCE);
  commit_if(get_local_linear_id() == 0, control, id, reading);
}

global void* __vesl_pipe_sub_group_reserve(global __pipe_t* control, uint count, bool reading) {
  ulong id = get_sub_group_local_id() == 0 ? reserved(control, count, reading) : 0;
  return (global void*)sub_group_broadcast(id, 0);
}

void __vesl_pipe_sub_group_commit(global __pipe_t* control, global void* id, bool reading) {
  sub_group_barrier(CLK_GLOBAL_MEM_FENCE);
  commit_if(get_sub_group_local_id() == 0, control, id, reading);
}

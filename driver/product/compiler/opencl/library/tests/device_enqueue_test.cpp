// Device-side enqueue on the simulator: the entries that kernels write into their on-device queue, as the host reads
// them, and the events that they take from the event buffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace shared {
using u32 = uint32_t;
using u64 = uint64_t;
using s16 = int16_t;
#include "compiler/opencl/quor_clcc_shared.h"
}  // namespace shared

namespace {

using Entry = shared::qcl_device_queue_content;
using EventRecord = shared::qcl_clk_event_record;
using EventAdmin = shared::qcl_clk_event_admin;

constexpr uint32_t kQueueHeaderBytes = 24;
constexpr uint64_t kHostQueue = 0xab5ce1e5;
constexpr uint64_t kOwner = 0x0bad1dea;
constexpr uint32_t kEvents = 256;
constexpr int32_t kSubmitted = 2;
constexpr int32_t kEnqueueFailure = -1;

// The block of a kernel's first enqueue as Clang lays it out: size, alignment, invoke, then the captured values.
struct CapturedBlock {
  int32_t size;
  int32_t align;
  uint64_t invoke;
  uint64_t out;
  int32_t value;
};

constexpr const char* kEnqueues = R"(
#pragma OPENCL EXTENSION cl_khr_subgroups : enable
kernel void parent(global int* out, int v) {
  size_t i = get_global_id(0);
  queue_t q = get_default_queue();
  clk_event_t done;
  int status = enqueue_kernel(q, CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(i, 16, 4), 0, 0, &done,
                              ^{ out[get_global_id(0)] = v; });
  size_t global_size[2] = {32, 8}, local_size[2] = {8, 2};
  status |= enqueue_kernel(q, CLK_ENQUEUE_FLAGS_WAIT_KERNEL, ndrange_2D(global_size, local_size),
                           ^(local void* a, local void* b, local void* c) { out[0] = v; }, 4u, 8u, 12u);
  status |= enqueue_marker(q, 1, &done, &done);
  capture_event_profiling_info(done, CLK_PROFILING_COMMAND_EXEC_TIME, out + 64);
  out[i] = status;
}
kernel void too_large(global int* out) {
  int16 a = (int16)(get_global_id(0)), b = a + 1;
  out[get_global_id(0)] = enqueue_kernel(get_default_queue(), CLK_ENQUEUE_FLAGS_NO_WAIT, ndrange_1D(1),
                                         ^{ out[0] = a.s0 + b.s1; });
}
kernel void queries(global int* out) {
  size_t global_size[2] = {64, 64}, local_size[2] = {8, 4};
  ndrange_t range = ndrange_2D(global_size, local_size);
  out[0] = get_kernel_work_group_size(^{ out[4] = 0; });
  out[1] = get_kernel_preferred_work_group_size_multiple(^{ out[4] = 0; });
  out[2] = get_kernel_max_sub_group_size_for_ndrange(range, ^{ out[4] = 0; });
  out[3] = get_kernel_sub_group_count_for_ndrange(ndrange_1D(64, 3), ^{ out[4] = 0; });
}
kernel void user_events(global int* out) {
  clk_event_t made = create_user_event();
  retain_event(made);
  set_user_event_status(made, CL_COMPLETE);
  out[0] = is_valid_event(made);
  release_event(made);
  release_event(made);
  out[1] = is_valid_event(create_user_event());
}

// The library's own event functions, which hand out the records themselves.
typedef global __clk_event_record* record_t;
record_t __vesl_create_user_event(void);
void __vesl_release_event(record_t event);
void __vesl_set_user_event_status(record_t event, int status);
#define NO_RECORD ((record_t)__SIZE_MAX__)

static record_t complete_user_event(void) {
  record_t record = __vesl_create_user_event();
  if (record != NO_RECORD) __vesl_set_user_event_status(record, CL_COMPLETE);
  return record;
}

// Each work-item marks the records that it holds with its number, and counts the marks that another changed. A
// work-item that finds the buffer full goes without.
kernel void hold_events(global uint* shared_marks, uint rounds) {
  uint item = get_global_id(0);
  uint mark = item + 1;
  for (uint round = 0; round < rounds; ++round) {
    record_t held[3];
    uint count = 1 + (item + round) % 3;
    for (uint i = 0; i < count; ++i) {
      held[i] = complete_user_event();
      if (held[i] != NO_RECORD) *(volatile global uint*)&held[i]->reserved = mark;
    }
    for (uint i = count; i-- > 0;) {
      if (held[i] == NO_RECORD) continue;
      if (*(volatile global uint*)&held[i]->reserved != mark) ++shared_marks[item];
      __vesl_release_event(held[i]);
    }
  }
}

// The pop of a work-item that is overtaken between its two steps: it reads the head and the record after it, then
// others take both and give the head back, then it exchanges the head that it read for the record after it.
kernel void overtaken_pop(volatile global atomic_ulong* free_list, global ulong* out) {
  record_t after = complete_user_event();
  record_t head = complete_user_event();
  __vesl_release_event(after);
  __vesl_release_event(head);

  ulong read = atomic_load(free_list);
  ulong next = atomic_load((volatile global atomic_ulong*)&((record_t)(read & QCL_EVENT_ADDRESS_MASK))->next_free);

  record_t first = __vesl_create_user_event();
  record_t second = __vesl_create_user_event();
  __vesl_set_user_event_status(first, CL_COMPLETE);
  __vesl_release_event(first);

  ulong taken = ((read & ~QCL_EVENT_ADDRESS_MASK) + QCL_EVENT_TAKEN_ONCE) | next;
  out[0] = atomic_compare_exchange_strong(free_list, &read, taken);
  out[1] = __vesl_create_user_event() == second;
  out[2] = first == head && second == after;
}
)";

class DeviceEnqueueTest : public LaunchFixture {
 protected:
  void SetUp() override {
    build(kEnqueues);
    queue = machine.allocate<uint8_t>(kQueueHeaderBytes + 256 * sizeof(Entry));
    const uint32_t header[3] = {static_cast<uint32_t>(queue.size() - kQueueHeaderBytes), 0, 0};
    std::memcpy(queue.data(), header, sizeof header);
    std::memcpy(queue.data() + 16, &kHostQueue, sizeof kHostQueue);
    events = machine.allocate<uint8_t>(sizeof(EventAdmin) + kEvents * sizeof(EventRecord));
    uint64_t first = machine.address_of(events) + sizeof(EventAdmin);
    const uint64_t admin[4] = {0, first, first + kEvents * sizeof(EventRecord), first};
    std::memcpy(events.data(), admin, sizeof admin);
    symbols["__vesl_default_cmd_queue"] = bytes_of(machine.address_of(queue));
    symbols["__vesl_event_buffer"] = bytes_of(machine.address_of(events));
    symbols["__vesl_owner_payload"] = bytes_of(kOwner);
    // What the kernels take of local and private memory, which the code reads where it enqueues.
    symbols["__vesl_local_mem_size"] = bytes_of(uint32_t{0});
    symbols["__vesl_private_mem_size"] = bytes_of(uint32_t{0});
  }

  uint32_t header_word(unsigned index) const {
    uint32_t word;
    std::memcpy(&word, queue.data() + index * sizeof word, sizeof word);
    return word;
  }
  Entry entry(uint32_t index) const {
    Entry read;
    std::memcpy(&read, queue.data() + kQueueHeaderBytes + index * sizeof(Entry), sizeof read);
    return read;
  }
  // The record at a GPU address of the event buffer.
  EventRecord* event_at(uint64_t address) {
    uint64_t offset = address - machine.address_of(events);
    EXPECT_LT(offset, events.size());
    return reinterpret_cast<EventRecord*>(events.data() + offset);
  }
  uint64_t free_list() const {
    uint64_t head;
    std::memcpy(&head, events.data(), sizeof head);
    return head;
  }
  uint64_t next_unused() const {
    uint64_t next;
    std::memcpy(&next, events.data() + offsetof(EventAdmin, next_unused), sizeof next);
    return next;
  }
  // The records of the free list, head first. A record met again ends it, listed a second time.
  std::vector<uint64_t> free_records() {
    std::vector<uint64_t> records;
    std::set<uint64_t> seen;
    for (uint64_t at = free_list() & QCL_EVENT_ADDRESS_MASK; at && records.size() <= kEvents;) {
      records.push_back(at);
      if (!seen.insert(at).second) break;
      at = reinterpret_cast<uint64_t>(event_at(at)->next_free);
    }
    return records;
  }

  std::span<uint8_t> queue;
  std::span<uint8_t> events;
};

uint64_t event_of(const Entry& entry) {
  uint64_t event;
  std::memcpy(&event, entry.block_context + QCL_BLOCK_EVENT_OFFSET, sizeof event);
  return event;
}

// Every work-item's enqueues are whole entries below the commit offset, however many contend for the queue.
TEST_F(DeviceEnqueueTest, EveryEnqueueIsAWholeEntryBelowTheCommit) {
  constexpr uint64_t kItems = 64;
  constexpr uint32_t kEntriesEach = 3;
  std::span<int32_t> out = machine.allocate<int32_t>(128);
  NdRange range{1, {kItems, 1, 1}, {kItems, 1, 1}, {0, 0, 0}};
  ASSERT_EQ(launch("parent", {bytes_of(machine.address_of(out)), bytes_of(int32_t{7})}, range), "");
  EXPECT_EQ(std::count(out.begin(), out.begin() + kItems, 0), int64_t(kItems));
  uint32_t entries = kItems * kEntriesEach;
  EXPECT_EQ(header_word(1), entries * sizeof(Entry));
  EXPECT_EQ(header_word(2), entries * sizeof(Entry));

  std::set<uint64_t> offsets, events;
  unsigned kernels = 0, with_locals = 0, markers = 0;
  for (uint32_t index = 0; index < entries; ++index) {
    Entry read = entry(index);
    ASSERT_EQ(read.magic, QCL_QCONT_MAGIC) << index;
    EXPECT_EQ(read.status, 0u);
    EXPECT_EQ(read.queue, kHostQueue);
    EXPECT_EQ(read.owner_payload, kOwner);
    std::string name(read.name);
    if (name == "__parent_block_invoke_kernel") {
      ++kernels;
      CapturedBlock block;
      std::memcpy(&block, read.block_context, sizeof block);
      EXPECT_EQ(block.size, int32_t(offsetof(CapturedBlock, value) + sizeof(int32_t)));
      EXPECT_EQ(block.out, machine.address_of(out));
      EXPECT_EQ(block.value, 7);
      EXPECT_EQ(read.ndrange.work_dim, 1u);
      offsets.insert(read.ndrange.global_work_offset[0]);
      EXPECT_EQ(read.ndrange.global_work_size[0], 16u);
      EXPECT_EQ(read.ndrange.local_work_size[0], 4u);
      EXPECT_EQ(read.num_locals, 0u);
      uint64_t event = event_of(read);
      EXPECT_TRUE(events.insert(event).second);
      const EventRecord* record = event_at(event);
      EXPECT_EQ(record->status, kSubmitted);
      EXPECT_EQ(record->kind, uint32_t(shared::QCL_CLK_EVENT_COMMAND));
    } else if (name == "__parent_block_invoke_2_kernel") {
      ++with_locals;
      EXPECT_EQ(read.ndrange.work_dim, 2u);
      EXPECT_EQ(read.ndrange.global_work_size[0], 32u);
      EXPECT_EQ(read.ndrange.global_work_size[1], 8u);
      EXPECT_EQ(read.ndrange.local_work_size[1], 2u);
      EXPECT_EQ(read.ndrange.global_work_size[2], 1u);
      EXPECT_EQ(read.num_locals, 3u);
      EXPECT_EQ(read.locals[0], 4u);
      EXPECT_EQ(read.locals[1], 8u);
      EXPECT_EQ(read.locals[2], 12u);
      EXPECT_EQ(event_of(read), 0u);
    } else {
      ++markers;
      EXPECT_EQ(name, "");
      EXPECT_EQ(read.ndrange.work_dim, QCL_MARKER_WORK_DIM);
      uint64_t event = event_of(read);
      EXPECT_TRUE(events.insert(event).second);
      // The profiling that the kernel asked for of its marker waits for the host.
      EXPECT_EQ(event_at(event)->profiling, machine.address_of(out) + 64 * sizeof(int32_t));
    }
  }
  EXPECT_EQ(kernels, kItems);
  EXPECT_EQ(with_locals, kItems);
  EXPECT_EQ(markers, kItems);
  EXPECT_EQ(offsets.size(), kItems);
}

// A block whose captured values do not fit an entry is refused, and nothing is written.
TEST_F(DeviceEnqueueTest, ABlockLargerThanAnEntryHoldsIsRefused) {
  std::span<int32_t> out = machine.allocate<int32_t>(4);
  NdRange range{1, {4, 1, 1}, {4, 1, 1}, {0, 0, 0}};
  ASSERT_EQ(launch("too_large", {bytes_of(machine.address_of(out))}, range), "");
  EXPECT_EQ(std::vector<int32_t>(out.begin(), out.end()), std::vector<int32_t>(4, kEnqueueFailure));
  EXPECT_EQ(header_word(2), 0u);
  EXPECT_NE(entry(0).magic, QCL_QCONT_MAGIC);
}

// A queue that is full stays so however often kernels try it: its offset never comes round past 32 bits to the
// start, where entries that the host has still to read lie, nor to the bytes past the queue.
TEST_F(DeviceEnqueueTest, AFullQueueIsNotTakenPastItsEnd) {
  constexpr uint32_t kTakenNearlyAll = UINT32_MAX - sizeof(Entry);
  std::memcpy(queue.data() + sizeof(uint32_t), &kTakenNearlyAll, sizeof kTakenNearlyAll);
  std::span<int32_t> out = machine.allocate<int32_t>(128);
  NdRange range{1, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}};
  ASSERT_EQ(launch("parent", {bytes_of(machine.address_of(out)), bytes_of(int32_t{7})}, range), "");
  EXPECT_EQ(out[0], kEnqueueFailure);
  EXPECT_EQ(header_word(1), kTakenNearlyAll);
  EXPECT_EQ(header_word(2), 0u);
  EXPECT_TRUE(std::all_of(queue.begin() + kQueueHeaderBytes, queue.end(), [](uint8_t byte) { return byte == 0; }));
}

// What a kernel learns of the kernels that it may enqueue follows the GPU's lane count and the range's groups.
TEST_F(DeviceEnqueueTest, KernelQueriesFollowTheLanesAndTheRange) {
  std::span<int32_t> out = machine.allocate<int32_t>(5);
  NdRange range{1, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}};
  ASSERT_EQ(launch("queries", {bytes_of(machine.address_of(out))}, range), "");
  auto lanes = static_cast<int32_t>(clcc_get_warp_width(job));
  EXPECT_EQ(out[0], 512);
  EXPECT_EQ(out[1], lanes);
  EXPECT_EQ(out[2], std::min(lanes, 32));
  EXPECT_EQ(out[3], 1);
}

// A complete user event whose last reference goes is free again, and the next event takes its record.
TEST_F(DeviceEnqueueTest, AReleasedCompleteEventIsTakenAgain) {
  std::span<int32_t> out = machine.allocate<int32_t>(2);
  NdRange range{1, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}};
  ASSERT_EQ(launch("user_events", {bytes_of(machine.address_of(out))}, range), "");
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 1);
  uint64_t first = machine.address_of(events) + sizeof(EventAdmin);
  // Empty, one record having been taken from it.
  EXPECT_EQ(free_list() & QCL_EVENT_ADDRESS_MASK, 0u);
  EXPECT_EQ(free_list() >> QCL_EVENT_ADDRESS_BITS, 1u);
  const EventRecord* reused = event_at(first);
  EXPECT_EQ(reused->kind, uint32_t(shared::QCL_CLK_EVENT_USER));
  EXPECT_EQ(reused->status, kSubmitted);
  EXPECT_EQ(reused->references, 1u);
  // Only one record was ever taken from the unused rest.
  EXPECT_EQ(next_unused(), first + sizeof(EventRecord));
}

// Work-items that take and give back events all at once never hold one record together, and every record comes back
// to the free list once.
TEST_F(DeviceEnqueueTest, ContendingWorkItemsNeverShareAnEvent) {
  // Enough work groups for the simulator to run several at once, on threads of its own.
  constexpr uint64_t kItems = 8192;
  constexpr uint32_t kRounds = 8;
  std::span<uint32_t> shared_marks = machine.allocate<uint32_t>(kItems);
  NdRange range{1, {kItems, 1, 1}, {64, 1, 1}, {0, 0, 0}};
  ASSERT_EQ(launch("hold_events", {bytes_of(machine.address_of(shared_marks)), bytes_of(kRounds)}, range), "");
  EXPECT_EQ(std::count(shared_marks.begin(), shared_marks.end(), 0u), int64_t(kItems));
  uint64_t first = machine.address_of(events) + sizeof(EventAdmin);
  uint64_t used = std::min(next_unused() - first, uint64_t{kEvents} * sizeof(EventRecord)) / sizeof(EventRecord);
  std::vector<uint64_t> records = free_records();
  EXPECT_EQ(std::set<uint64_t>(records.begin(), records.end()).size(), records.size());
  EXPECT_EQ(records.size(), used);
}

// A work-item whose pop is overtaken between reading the head and exchanging it finds the head changed, though the
// same record is at its head again, and so does not put the record that another holds at the head.
TEST_F(DeviceEnqueueTest, AnOvertakenPopDoesNotHandOutAHeldEvent) {
  std::span<uint64_t> out = machine.allocate<uint64_t>(3);
  NdRange range{1, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}};
  ASSERT_EQ(launch("overtaken_pop", {bytes_of(machine.address_of(events)), bytes_of(machine.address_of(out))}, range),
            "");
  ASSERT_EQ(out[2], 1u) << "the others took the records that the pop had read";
  EXPECT_EQ(out[0], 0u) << "the stale exchange succeeded";
  EXPECT_EQ(out[1], 0u) << "a held event was handed out again";
}

}  // namespace
}  // namespace quor

// Pipes on the simulator: packets that kernels write are read by later kernels, each once, through plain reads and
// writes and through the reservations of work-items, work groups and sub-groups.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>

#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

// The memory of a pipe as the runtime makes it: the control block, a slot a packet, then the packets.
constexpr size_t kControlBytes = 44;
constexpr size_t kSlotBytes = 12;
// Both write_pipe and read_pipe are held to this value when a full pipe takes no packet or an
// empty one gives none. Success is 0.
constexpr int32_t kPipeFailed = -1;

// Each work-item moves one packet and stores the built-in's status, so the host can tell which
// items took part. In produce_reserved the packets are written from index 3 down to 0: the index
// within the reservation places a packet, not the order of the writes. A reservation must be
// committed before its packets count as passed.
constexpr const char* kPipeKernels = R"(
kernel void produce(write_only pipe int p, global const int* in, global int* status) {
  size_t i = get_global_id(0);
  status[i] = write_pipe(p, &in[i]);
}
kernel void consume(read_only pipe int p, global int* out, global int* status, global uint* packets) {
  size_t i = get_global_id(0);
  if (i == 0) packets[0] = get_pipe_num_packets(p), packets[1] = get_pipe_max_packets(p);
  status[i] = read_pipe(p, &out[i]);
}
kernel void produce_reserved(write_only pipe int p, global const int* in, global int* status) {
  size_t i = get_global_id(0);
  reserve_id_t id = reserve_write_pipe(p, 4);
  status[i] = is_valid_reserve_id(id) ? 0 : -1;
  if (!is_valid_reserve_id(id)) return;
  for (uint k = 0; k < 4; ++k) write_pipe(p, id, 3 - k, &in[4 * i + 3 - k]);
  commit_write_pipe(p, id);
}
kernel void consume_by_groups(read_only pipe int p, global int* out) {
  size_t i = get_global_id(0);
  reserve_id_t id = work_group_reserve_read_pipe(p, get_local_size(0));
  if (is_valid_reserve_id(id)) read_pipe(p, id, get_local_id(0), &out[i]);
  work_group_commit_read_pipe(p, id);
}
kernel void produce_by_sub_groups(write_only pipe int p, global const int* in) {
  size_t i = get_global_id(0);
  reserve_id_t id = sub_group_reserve_write_pipe(p, get_sub_group_size());
  if (is_valid_reserve_id(id)) write_pipe(p, id, get_sub_group_local_id(), &in[i]);
  sub_group_commit_write_pipe(p, id);
}
kernel void write_by_first_lanes(write_only pipe int p, global const int* in, global int* shared) {
  size_t i = get_global_id(0);
  int status = 7;
  if (get_sub_group_local_id() == 0) status = write_pipe(p, &in[i]);
  shared[i] = sub_group_broadcast(status + 100, 0);
}
)";

class PipeTest : public LaunchFixture {
 protected:
  // The one program holds the kernels of all the tests, which then launch them by name.
  void SetUp() override { build(kPipeKernels); }

  // Lays out a pipe of int packets: 48 packets take 44 + (12 + 4) * 48 = 812 bytes. Only the first
  // two words of the control block are written here, the capacity and the packet size.
  void make_pipe(uint32_t capacity) {
    memory = machine.allocate<uint8_t>(kControlBytes + (kSlotBytes + sizeof(int32_t)) * capacity);
    const uint32_t header[2] = {capacity, sizeof(int32_t)};
    std::memcpy(memory.data(), header, sizeof header);
  }

  // The argument for a pipe parameter is the address of its control block. Launches in one test
  // pass the same address, which is how packets carry over from a producer to a consumer.
  std::vector<u8> pipe() const { return bytes_of(machine.address_of(memory)); }

  // Copies host values into the simulator's memory. The span stays readable by the host, so
  // results are read through it after a launch.
  template <typename T>
  std::span<T> values(const std::vector<T>& contents) {
    std::span<T> made = machine.allocate<T>(contents.size());
    std::copy(contents.begin(), contents.end(), made.begin());
    return made;
  }
  // The parameter hides the member of the same name: this gives the address of the span passed in,
  // not that of the pipe.
  template <typename T>
  std::vector<u8> address(std::span<T> memory) const {
    return bytes_of(machine.address_of(memory));
  }

  // One dimension without an offset. The group size has to divide the item count, which is why
  // callers with 1000 items pass 8.
  static NdRange range(uint64_t items, uint64_t group = 64) { return {1, {items, 1, 1}, {group, 1, 1}, {0, 0, 0}}; }

  std::span<uint8_t> memory;
};

// Consecutive values, so numbers(3, 1000) is 1000, 1001, 1002. As no value repeats, a lost or
// doubled packet changes the sorted list.
std::vector<int32_t> numbers(size_t count, int32_t first) {
  std::vector<int32_t> made(count);
  std::iota(made.begin(), made.end(), first);
  return made;
}

// Takes a copy, so the caller's order stays as it was.
std::vector<int32_t> sorted(std::vector<int32_t> values) {
  std::sort(values.begin(), values.end());
  return values;
}

TEST_F(PipeTest, AFullPipeRefusesAndAnEmptyOneGivesNothing) {
  constexpr uint32_t kCapacity = 48;
  constexpr uint64_t kItems = 64;
  make_pipe(kCapacity);
  std::span<int32_t> in = values(numbers(kItems, 1000));
  // The fill of 7 is neither success nor failure. The 48 zeros and 16 failures expected below add
  // up to 64 items, which leaves no room for a status that was never stored.
  std::span<int32_t> written = values(std::vector<int32_t>(kItems, 7));
  ASSERT_EQ(launch("produce", {pipe(), address(in), address(written)}, range(kItems)), "");
  std::span<int32_t> out = values(std::vector<int32_t>(kItems, 0));
  std::span<int32_t> read = values(std::vector<int32_t>(kItems, 7));
  std::span<uint32_t> packets = values(std::vector<uint32_t>(2, 0));
  ASSERT_EQ(launch("consume", {pipe(), address(out), address(read), address(packets)}, range(kItems)), "");
  EXPECT_EQ(packets[0], kCapacity);
  EXPECT_EQ(packets[1], kCapacity);
  std::vector<int32_t> sent, received;
  // Which 48 items succeed is not fixed, so values are gathered by status on each side, and out[i]
  // counts only where its read succeeded.
  for (uint64_t i = 0; i < kItems; ++i) {
    if (written[i] == 0) sent.push_back(in[i]);
    if (read[i] == 0) received.push_back(out[i]);
  }
  EXPECT_EQ(sent.size(), kCapacity);
  EXPECT_EQ(std::count(written.begin(), written.end(), kPipeFailed), int64_t(kItems - kCapacity));
  EXPECT_EQ(std::count(read.begin(), read.end(), kPipeFailed), int64_t(kItems - kCapacity));
  // Work-items may claim packets in another order than they were written, so the two sides are
  // compared sorted.
  EXPECT_EQ(sorted(received), sorted(sent));
}

TEST_F(PipeTest, AHundredThousandPacketsPassWithNoneLost) {
  constexpr uint32_t kCapacity = 1000;
  constexpr uint64_t kRounds = 100;
  // The pipe is made once and filled and emptied 100 times, so its positions must wrap round its
  // 1000 slots again and again.
  make_pipe(kCapacity);
  std::span<int32_t> status = values(std::vector<int32_t>(kCapacity, 0));
  std::span<uint32_t> packets = values(std::vector<uint32_t>(2, 0));
  std::vector<int32_t> received;
  for (uint64_t round = 0; round < kRounds; ++round) {
    // Each round sends its own stretch of numbers: round 3 sends 3000 to 3999. A packet read again
    // in a later round would therefore show up as a duplicate.
    std::span<int32_t> in = values(numbers(kCapacity, int32_t(round * kCapacity)));
    ASSERT_EQ(launch("produce", {pipe(), address(in), address(status)}, range(kCapacity, 8)), "");
    // Stops at the first incomplete round, because later rounds rely on the pipe being empty when
    // they begin.
    ASSERT_EQ(std::count(status.begin(), status.end(), 0), int64_t(kCapacity));
    // No packet has the value -1, so an element that no read filled spoils the final comparison.
    std::span<int32_t> out = values(std::vector<int32_t>(kCapacity, -1));
    ASSERT_EQ(launch("consume", {pipe(), address(out), address(status), address(packets)}, range(kCapacity, 8)), "");
    ASSERT_EQ(std::count(status.begin(), status.end(), 0), int64_t(kCapacity));
    received.insert(received.end(), out.begin(), out.end());
  }
  EXPECT_EQ(sorted(received), numbers(kRounds * kCapacity, 0));
}

TEST_F(PipeTest, ReservationsOfWorkItemsGroupsAndSubGroupsPassEveryPacket) {
  constexpr uint32_t kCapacity = 256;
  constexpr uint64_t kWriters = 64;
  make_pipe(kCapacity);
  // Writer i sends elements 4 * i to 4 * i + 3, so the 64 writers fill all 256 slots exactly and
  // no reservation may be refused.
  std::span<int32_t> in = values(numbers(4 * kWriters, 5000));
  std::span<int32_t> status = values(std::vector<int32_t>(kWriters, 7));
  ASSERT_EQ(launch("produce_reserved", {pipe(), address(in), address(status)}, range(kWriters)), "");
  EXPECT_EQ(std::count(status.begin(), status.end(), 0), int64_t(kWriters));
  std::span<int32_t> out = values(std::vector<int32_t>(4 * kWriters, -1));
  // Four groups each reserve 64 packets, the windows of sixteen writers. Nothing is sorted
  // afterwards, so this also checks the order of the packets.
  ASSERT_EQ(launch("consume_by_groups", {pipe(), address(out)}, range(4 * kWriters, 64)), "");
  // Windows are read in the order of their reservations, and each window's packets in their own order.
  EXPECT_EQ(std::vector<int32_t>(out.begin(), out.end()), numbers(4 * kWriters, 5000));

  // The same pipe, emptied by the groups, is filled again, so these reservations start after 256
  // packets have already gone through.
  std::span<int32_t> more = values(numbers(kCapacity, 9000));
  ASSERT_EQ(launch("produce_by_sub_groups", {pipe(), address(more)}, range(kCapacity, 64)), "");
  std::span<int32_t> again = values(std::vector<int32_t>(kCapacity, -1));
  ASSERT_EQ(launch("consume_by_groups", {pipe(), address(again)}, range(kCapacity, 64)), "");
  // Sub-groups may reserve in any order, so only the set of packets is checked.
  EXPECT_EQ(sorted(std::vector<int32_t>(again.begin(), again.end())), numbers(kCapacity, 9000));
}

// A lane's own write, in a branch that the other lanes skip, shares its status with them.
TEST_F(PipeTest, TheStatusOfOneLanesWriteReachesItsSubGroup) {
  constexpr uint64_t kItems = 64;
  // There is a slot for each item, more than the first lanes need, so their writes cannot fail for
  // want of room.
  make_pipe(kItems);
  std::span<int32_t> in = values(numbers(kItems, 300));
  std::span<int32_t> shared = values(std::vector<int32_t>(kItems, -1));
  ASSERT_EQ(launch("write_by_first_lanes", {pipe(), address(in), address(shared)}, range(kItems)), "");
  // A successful write gives 0 + 100. A lane that saw the untouched status instead would store
  // 107, and a failed write would give 99.
  EXPECT_EQ(std::vector<int32_t>(shared.begin(), shared.end()), std::vector<int32_t>(kItems, 100));
}

}  // namespace
}  // namespace quor

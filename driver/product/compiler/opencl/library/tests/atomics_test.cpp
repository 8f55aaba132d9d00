/*
 * Runs one kernel whose 512 work-items all update the same few global words, and one whose work
 * groups do the same in local memory, then compares the final words with values worked out on the
 * host. The words compared end in the same state whatever order the work-items run in, so a lost
 * or doubled update can show as a wrong total, bit or extreme. The old values that the counters
 * return are checked as a set, since their order is open. The starting words must be written
 * before the launch, because the host's expectations build on them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "compiler/opencl/library/tests/launch_fixture.h"

namespace quor {
namespace {

constexpr uint64_t kItems = 512;
constexpr uint64_t kGroupSize = 64;
// One dimension of 512 work-items in groups of 64, which makes eight groups.
constexpr NdRange kRange{1, {kItems, 1, 1}, {kGroupSize, 1, 1}, {0, 0, 0}};

// Every work-item of every group works on the same few words, of each kind, in each address space.
constexpr const char* kContenders = R"(
#pragma OPENCL EXTENSION cl_khr_int64_base_atomics : enable
#pragma OPENCL EXTENSION cl_khr_int64_extended_atomics : enable

void legacy(volatile global uint* u, volatile global int* s, volatile global ulong* w, volatile global float* f,
            global uint* old, uint i) {
  old[i] = atomic_inc(&u[0]);
  atomic_add(&u[1], i);
  atomic_sub(&s[0], (int)i);
  atomic_min(&s[1], (int)i - 100);
  atomic_max(&s[2], (int)(i * 7 % 509));
  atomic_and(&u[2], ~(1u << (i % 32)));
  atomic_or(&u[3], 1u << (i % 32));
  atomic_xor(&u[4], i * 2654435761u);
  atomic_dec(&u[5]);
  uint seen;
  do seen = u[6]; while (atomic_cmpxchg(&u[6], seen, seen + 3) != seen);
  atom_add(&w[0], (ulong)i << 33);
  atom_max(&w[1], (ulong)i * 0x100000001ul);
  atom_xor(&w[2], (ulong)i << 40);
  float was = atomic_xchg(&f[0], (float)i);
  atomic_add(&u[7], (float)(int)was == was ? 1 : 0);
}

void standard(volatile global atomic_uint* u, volatile global atomic_long* l, volatile generic atomic_int* g,
              volatile global atomic_flag* flags, global uint* old, uint i) {
  old[i] = atomic_fetch_add(&u[0], 1);
  atomic_fetch_add_explicit(&l[0], -(long)i, memory_order_relaxed);
  atomic_fetch_or_explicit(&u[1], 1u << (i % 32), memory_order_acq_rel, memory_scope_work_group);
  atomic_fetch_max(&l[1], (long)(i * 13 % 500));
  atomic_fetch_min_explicit(&g[0], (int)i - 7, memory_order_seq_cst, memory_scope_device);
  int expected = atomic_load(&g[1]);
  while (!atomic_compare_exchange_weak(&g[1], &expected, expected + 5)) {}
  if (!atomic_flag_test_and_set(&flags[i % 4])) atomic_fetch_add(&u[2], 1);
  atomic_exchange(&u[3], 77);
}

kernel void contend(global uint* u, global int* s, global ulong* w, global float* f, global uint* old_legacy,
                    global uint* old_standard, global int* g, global int* flags) {
  uint i = get_global_id(0);
  legacy(u, s, w, f, old_legacy, i);
  standard((volatile global atomic_uint*)(u + 16), (volatile global atomic_long*)(w + 16),
           (volatile generic atomic_int*)g, (volatile global atomic_flag*)flags, old_standard, i);
}

// The same on words of the work group's memory, each group's results written out by its first work-item.
kernel void contend_locally(global uint* results) {
  local uint counter, sum;
  local atomic_int minimum;
  local ulong wide;
  uint i = get_local_id(0);
  if (i == 0) {
    counter = 0;
    sum = 0;
    atomic_init(&minimum, 1000);
    wide = 0;
  }
  barrier(CLK_LOCAL_MEM_FENCE);
  uint old = atomic_inc(&counter);
  atomic_add(&sum, old);
  atomic_fetch_min(&minimum, (int)(i ^ 5) + (int)get_group_id(0));
  atom_add(&wide, (ulong)1 << 35);
  barrier(CLK_LOCAL_MEM_FENCE);
  if (i == 0) {
    global uint* out = results + 4 * get_group_id(0);
    out[0] = counter;
    out[1] = sum;
    out[2] = atomic_load(&minimum);
    out[3] = (uint)(wide >> 32);
  }
}
)";

// Sorts a copy and compares each element with its index, so a duplicate or a gap fails: {2, 0, 1}
// passes, while {0, 1, 1} fails at index 2. Old values of a counter that starts at 0 must pass,
// because each increment takes a number of its own.
template <typename T>
bool is_permutation_of_first(std::span<const T> values) {
  std::vector<T> sorted(values.begin(), values.end());
  std::sort(sorted.begin(), sorted.end());
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (sorted[i] != i) return false;
  }
  return true;
}

class AtomicsTest : public LaunchFixture {
 protected:
  void SetUp() override { build(kContenders); }
};

TEST_F(AtomicsTest, ContendingWorkItemsGiveTheHostsResults) {
  // The first 16 words serve the legacy functions and the rest the standard ones, since the kernel
  // passes u + 16 and w + 16 to the second set.
  std::span<uint32_t> u = machine.allocate<uint32_t>(32);
  std::span<int32_t> s = machine.allocate<int32_t>(4);
  std::span<uint64_t> w = machine.allocate<uint64_t>(32);
  std::span<float> f = machine.allocate<float>(1);
  std::span<uint32_t> old_legacy = machine.allocate<uint32_t>(kItems);
  std::span<uint32_t> old_standard = machine.allocate<uint32_t>(kItems);
  std::span<int32_t> g = machine.allocate<int32_t>(2);
  std::span<int32_t> flags = machine.allocate<int32_t>(4);
  std::fill(u.begin(), u.end(), 0);
  // The AND needs all bits set at the start, as each work-item clears just one of them.
  u[2] = ~0u;
  u[5] = 1000;
  s[0] = 10;
  s[1] = 0;
  s[2] = -1;
  std::fill(w.begin(), w.end(), 0);
  // As an unsigned number this start would beat every candidate, so the maximum of 499 expected
  // below comes out only if the comparison is signed.
  w[16 + 1] = static_cast<uint64_t>(-9);
  // A whole number that no work-item stores, so the first exchange also passes the kernel's
  // whole-number test.
  f[0] = -1;
  g[0] = 0;
  g[1] = 4;
  std::fill(flags.begin(), flags.end(), 0);
  // The arguments below have to follow the order of the parameters of contend.
  auto address = [&](auto span) { return bytes_of(machine.address_of(span)); };
  ASSERT_EQ(launch("contend",
                   {address(u), address(s), address(w), address(f), address(old_legacy), address(old_standard),
                    address(g), address(flags)},
                   kRange),
            "");

  uint32_t sum = 0, xor_of_all = 0;
  int32_t maximum = -1;
  uint64_t wide_max = 0, wide_xor = 0;
  for (uint32_t i = 0; i < kItems; ++i) {
    sum += i;
    // Wraps modulo 2^32 just as the kernel's uint product does.
    xor_of_all ^= i * 2654435761u;
    maximum = std::max(maximum, static_cast<int32_t>(i * 7 % 509));
    wide_max = std::max<uint64_t>(wide_max, uint64_t{i} * 0x100000001ull);
    wide_xor ^= uint64_t{i} << 40;
  }
  EXPECT_TRUE(is_permutation_of_first<uint32_t>(old_legacy));
  EXPECT_EQ(u[0], kItems);
  EXPECT_EQ(u[1], sum);
  EXPECT_EQ(s[0], 10 - static_cast<int32_t>(sum));
  EXPECT_EQ(s[1], -100);
  EXPECT_EQ(s[2], maximum);
  // With 512 work-items each of the 32 bits is cleared here, and set in the next word, 16 times
  // over.
  EXPECT_EQ(u[2], 0u);
  EXPECT_EQ(u[3], ~0u);
  EXPECT_EQ(u[4], xor_of_all);
  EXPECT_EQ(u[5], 1000 - kItems);
  EXPECT_EQ(u[6], 3 * kItems);
  EXPECT_EQ(w[0], uint64_t{sum} << 33);
  EXPECT_EQ(w[1], wide_max);
  EXPECT_EQ(w[2], wide_xor);
  // Every exchange saw -1 or a work-item's number, never a torn float.
  EXPECT_EQ(u[7], kItems);

  EXPECT_TRUE(is_permutation_of_first<uint32_t>(old_standard));
  EXPECT_EQ(u[16], kItems);
  EXPECT_EQ(static_cast<int64_t>(w[16]), -static_cast<int64_t>(sum));
  EXPECT_EQ(u[17], ~0u);
  // 13 and 500 share no factor, so the first 500 work-items already give every remainder from 0 to
  // 499.
  EXPECT_EQ(static_cast<int64_t>(w[17]), 499);
  EXPECT_EQ(g[0], -7);
  EXPECT_EQ(g[1], 4 + 5 * static_cast<int32_t>(kItems));
  // Four flags start clear and nothing clears them again, so exactly one work-item wins each.
  EXPECT_EQ(u[18], 4u);
  EXPECT_EQ(u[19], 77u);
}

TEST_F(AtomicsTest, LocalWordsAreSharedByTheGroupAlone) {
  constexpr uint64_t kGroups = kItems / kGroupSize;
  std::span<uint32_t> results = machine.allocate<uint32_t>(4 * kGroups);
  ASSERT_EQ(launch("contend_locally", {bytes_of(machine.address_of(results))}, kRange), "");
  for (uint32_t group = 0; group < kGroups; ++group) {
    int32_t minimum = 1000;
    // XOR with 5 only reorders 0 to 63, so the minimum is the group's own number, reached by local
    // item 5 and not by the first.
    for (uint32_t i = 0; i < kGroupSize; ++i) minimum = std::min(minimum, static_cast<int32_t>((i ^ 5) + group));
    EXPECT_EQ(results[4 * group], kGroupSize) << group;
    // The old values 0 to 63 add up to 2016, whatever order they were handed out in.
    EXPECT_EQ(results[4 * group + 1], kGroupSize * (kGroupSize - 1) / 2) << group;
    EXPECT_EQ(static_cast<int32_t>(results[4 * group + 2]), minimum) << group;
    // 64 additions of 2^35 make 2^41, whose upper word is 512; the low word stays zero throughout.
    EXPECT_EQ(results[4 * group + 3], kGroupSize << 3) << group;
  }
}

}  // namespace
}  // namespace quor

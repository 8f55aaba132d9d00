// The program that starts a view's frame, run on the simulator over hand-made frame blocks: afterwards the tiler heap
// spans the memory that the local block names, wholly free, and the tiler context has no primitive lists, whatever
// an earlier run of the chain left.
#include <gtest/gtest.h>

#include "gpu/descriptors/framebuffer.h"
#include "vulkan/src/resources/internal_program_records.h"
#include "vulkan/tests/internal_program_machine.h"

namespace quor::vulkan {
namespace {

using gpu::TilerContext;
using gpu::TilerHeap;

TEST(BeginSubpassProgram, FreesTheWholeHeapAndEmptiesTheLists) {
  struct Case {
    uint64_t memory;
    uint32_t bytes;
  };
  const Case cases[] = {
      {0x10000, 1 << 20},
      {0x1fffff000, 0x2000},  // The end lies past a 4 GiB boundary.
      {0x123456789000, 0},
  };
  constexpr uint32_t kReserved = 0x5a5a5a5a;
  test::InternalProgramMachine machine;
  for (const Case& c : cases) {
    tiler_heap_request& request = machine.allocate<tiler_heap_request>(3)[0];  // The whole local block.
    request = {c.memory, c.bytes};
    TilerContext& context = machine.allocate<TilerContext>(1)[0];
    context.set(TilerContext::kFirstList, 0x4000)
        .set(TilerContext::kLastList, 0x8000)
        .set(TilerContext::kWidthMinus1, 639)
        .set(TilerContext::kHeap, 0x1234);
    TilerHeap& heap = machine.allocate<TilerHeap>(1)[0];
    heap = {kReserved, 7, 0x99, 0x9999, 0x999999};
    const TilerContext kept = TilerContext(context).set(TilerContext::kFirstList, 0).set(TilerContext::kLastList, 0);

    std::vector<uint64_t> arguments(3);
    arguments[uint8_t(begin_subpass_binding::local_block)] = gpu_address_of(&request);
    arguments[uint8_t(begin_subpass_binding::tiler_context)] = gpu_address_of(&context);
    arguments[uint8_t(begin_subpass_binding::tiler_heap)] = gpu_address_of(&heap);
    ASSERT_EQ(machine.run(internal_program::BEGIN_SUBPASS_DEFAULT, {1, 1, 1}, {.arguments = arguments}), "");

    EXPECT_EQ(heap.reserved, kReserved);
    EXPECT_EQ(heap.size, c.bytes);
    EXPECT_EQ(heap.start, c.memory);
    EXPECT_EQ(heap.next_free, c.memory);
    EXPECT_EQ(heap.end, c.memory + c.bytes) << std::hex << c.memory;
    EXPECT_EQ(std::memcmp(&context, &kept, sizeof(context)), 0);
    EXPECT_EQ(request.memory, c.memory);
  }
}

}  // namespace
}  // namespace quor::vulkan

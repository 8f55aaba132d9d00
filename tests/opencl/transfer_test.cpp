/*
 * Checks the commands that move bytes: reads, writes, copies, rectangles, fills, maps and
 * migration for buffers, then the same kinds of command for shared virtual memory. A test usually
 * writes a counting pattern, runs the command, reads everything back and compares it with a result
 * worked out on the host. Refused calls sit beside accepted ones that differ by a byte or a flag.
 * Many commands are enqueued without events, so the tests count on queue_ keeping their order.
 */
#include <array>
#include <atomic>
#include <cstring>
#include <numeric>
#include <vector>

#include "cl_test.h"

namespace quor::test {
namespace {

// Adds helpers for making buffers, reading them whole and producing recognizable bytes. The map
// and shared memory tests build on it too.
class Transfer : public QueueTest {
 protected:
  cl_mem buffer(size_t size, cl_mem_flags flags = CL_MEM_READ_WRITE) {
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_mem buffer = clCreateBuffer(context_, flags, size, nullptr, &error);
    // A fatal assertion needs a function that returns void, so a failure here is recorded and the
    // test goes on.
    EXPECT_EQ(error, CL_SUCCESS);
    objects_.push_back(buffer);
    return buffer;
  }
  std::vector<uint8_t> read_all(cl_mem from, size_t size) {
    std::vector<uint8_t> bytes(size);
    // The read blocks, so the vector is complete when it is returned, and commands enqueued
    // earlier on an in-order queue have finished too.
    EXPECT_EQ(clEnqueueReadBuffer(queue_, from, CL_TRUE, 0, size, bytes.data(), 0, nullptr, nullptr), CL_SUCCESS);
    return bytes;
  }
  static std::vector<uint8_t> counting(size_t size, uint8_t from = 1) {
    std::vector<uint8_t> bytes(size);
    // The bytes wrap after 255: with the default start, index i holds (i + 1) modulo 256, so index
    // 255 holds 0 and index 299 holds 44.
    std::iota(bytes.begin(), bytes.end(), from);
    return bytes;
  }
};

TEST_F(Transfer, WritesAndReadsWhereTheyAreAsked) {
  constexpr size_t kSize = 1000;
  cl_mem target = buffer(kSize);
  const std::vector<uint8_t> zeros(kSize, 0);
  const std::vector<uint8_t> data = counting(300);
  // Neither write blocks, so zeros and data have to live until the read below has waited for both.
  // The second write lands on top of the first, at bytes 200 to 499.
  ASSERT_EQ(clEnqueueWriteBuffer(queue_, target, CL_FALSE, 0, kSize, zeros.data(), 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(clEnqueueWriteBuffer(queue_, target, CL_FALSE, 200, data.size(), data.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  std::vector<uint8_t> expected = zeros;
  std::ranges::copy(data, expected.begin() + 200);
  EXPECT_EQ(read_all(target, kSize), expected);

  // A sub-buffer reads its part of its parent.
  const cl_buffer_region region = {128, 256};
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_mem sub = clCreateSubBuffer(target, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(sub);
  // The region covers bytes 128 to 383 of the parent: 72 zeros, then the first 184 bytes of data.
  EXPECT_EQ(read_all(sub, 256), std::vector<uint8_t>(expected.begin() + 128, expected.begin() + 384));
}

TEST_F(Transfer, CopiesBetweenBuffersAndRefusesOverlap) {
  cl_mem source = buffer(256);
  cl_mem destination = buffer(256);
  const std::vector<uint8_t> data = counting(256);
  ASSERT_EQ(clEnqueueWriteBuffer(queue_, source, CL_TRUE, 0, 256, data.data(), 0, nullptr, nullptr), CL_SUCCESS);
  // 16 + 240 is 256, so the copy ends exactly at the end of the source.
  ASSERT_EQ(clEnqueueCopyBuffer(queue_, source, destination, 16, 0, 240, 0, nullptr, nullptr), CL_SUCCESS);
  std::vector<uint8_t> copied = read_all(destination, 256);
  EXPECT_TRUE(std::equal(data.begin() + 16, data.end(), copied.begin()));

  // With 65 bytes the ranges 0 to 64 and 64 to 128 share byte 64. With 64 bytes they only touch,
  // and the copy is accepted.
  EXPECT_EQ(clEnqueueCopyBuffer(queue_, source, source, 0, 64, 65, 0, nullptr, nullptr), CL_MEM_COPY_OVERLAP);
  EXPECT_EQ(clEnqueueCopyBuffer(queue_, source, source, 0, 64, 64, 0, nullptr, nullptr), CL_SUCCESS);
  // Copying nothing is an error, and so is a range that ends at 255 + 2 = 257 in a buffer of 256.
  EXPECT_EQ(clEnqueueCopyBuffer(queue_, source, destination, 0, 0, 0, 0, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clEnqueueCopyBuffer(queue_, source, destination, 255, 0, 2, 0, nullptr, nullptr), CL_INVALID_VALUE);
  std::vector<uint8_t> moved = read_all(source, 256);
  EXPECT_TRUE(std::equal(data.begin(), data.begin() + 64, moved.begin() + 64));
}

TEST_F(Transfer, RefusesWhatTheBufferBarsInTheirOrder) {
  cl_mem write_only = buffer(64, CL_MEM_READ_WRITE | CL_MEM_HOST_WRITE_ONLY);
  cl_mem read_only = buffer(64, CL_MEM_READ_WRITE | CL_MEM_HOST_READ_ONLY);
  std::array<uint8_t, 64> bytes{};
  // The host pointer is null as well, so this code shows that the buffer's access flags are
  // checked before the pointer. The buffer that may be read gives CL_INVALID_VALUE for the same
  // null pointer.
  EXPECT_EQ(clEnqueueReadBuffer(queue_, write_only, CL_TRUE, 0, 64, nullptr, 0, nullptr, nullptr),
            CL_INVALID_OPERATION);
  EXPECT_EQ(clEnqueueWriteBuffer(queue_, read_only, CL_TRUE, 0, 64, bytes.data(), 0, nullptr, nullptr),
            CL_INVALID_OPERATION);
  EXPECT_EQ(clEnqueueReadBuffer(queue_, read_only, CL_TRUE, 0, 64, nullptr, 0, nullptr, nullptr), CL_INVALID_VALUE);
  // An offset equal to the buffer's size is refused even for zero bytes, while zero bytes at the
  // last valid offset succeed.
  EXPECT_EQ(clEnqueueReadBuffer(queue_, read_only, CL_TRUE, 64, 0, bytes.data(), 0, nullptr, nullptr),
            CL_INVALID_VALUE);
  EXPECT_EQ(clEnqueueReadBuffer(queue_, read_only, CL_TRUE, 63, 0, bytes.data(), 0, nullptr, nullptr), CL_SUCCESS);
  cl_event stray = nullptr;
  // The wait list holds one event and that event is null, which is refused apart from the read's
  // other arguments.
  EXPECT_EQ(clEnqueueReadBuffer(queue_, read_only, CL_TRUE, 0, 1, bytes.data(), 1, &stray, nullptr),
            CL_INVALID_EVENT_WAIT_LIST);
  EXPECT_EQ(clEnqueueReadBuffer(nullptr, read_only, CL_TRUE, 0, 1, bytes.data(), 0, nullptr, nullptr),
            CL_INVALID_COMMAND_QUEUE);
  EXPECT_EQ(clEnqueueReadBuffer(queue_, nullptr, CL_TRUE, 0, 1, bytes.data(), 0, nullptr, nullptr),
            CL_INVALID_MEM_OBJECT);
}

// A box of `region` at `origin` of a buffer with the pitches, read by the host's own arithmetic.
std::vector<uint8_t> box_of(const std::vector<uint8_t>& bytes, const std::array<size_t, 3>& origin,
                            const std::array<size_t, 3>& region, size_t row_pitch, size_t slice_pitch) {
  std::vector<uint8_t> out;
  // Bytes come out packed, with x running fastest, then rows, then slices. For origin {3, 1, 1}
  // and pitches 16 and 64 the first index is 3 + 16 + 64 = 83. The indexes are unchecked, so the
  // box must lie within bytes.
  for (size_t z = 0; z < region[2]; ++z)
    for (size_t y = 0; y < region[1]; ++y)
      for (size_t x = 0; x < region[0]; ++x)
        out.push_back(bytes[origin[0] + x + (origin[1] + y) * row_pitch + (origin[2] + z) * slice_pitch]);
  return out;
}

TEST_F(Transfer, ReadsAndCopiesRectangles) {
  constexpr size_t kRowPitch = 16;
  constexpr size_t kSlicePitch = 64;
  constexpr size_t kSize = 256;
  cl_mem source = buffer(kSize);
  const std::vector<uint8_t> data = counting(kSize);
  ASSERT_EQ(clEnqueueWriteBuffer(queue_, source, CL_TRUE, 0, kSize, data.data(), 0, nullptr, nullptr), CL_SUCCESS);
  // The first component counts bytes, the second rows and the third slices. The box holds 5 * 3 *
  // 2 = 30 bytes, and its last one is at 7 + 3 * 16 + 2 * 64 = 183, well inside the 256.
  const std::array<size_t, 3> origin = {3, 1, 1};
  const std::array<size_t, 3> region = {5, 3, 2};
  const std::array<size_t, 3> host_origin = {0, 0, 0};
  std::vector<uint8_t> box(region[0] * region[1] * region[2]);
  // Host pitches of 0 mean tightly packed, so rows are 5 bytes apart and slices 15, which is the
  // layout box_of produces.
  ASSERT_EQ(clEnqueueReadBufferRect(queue_, source, CL_TRUE, origin.data(), host_origin.data(), region.data(),
                                    kRowPitch, kSlicePitch, 0, 0, box.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(box, box_of(data, origin, region, kRowPitch, kSlicePitch));

  cl_mem destination = buffer(kSize);
  const std::vector<uint8_t> zeros(kSize, 0);
  ASSERT_EQ(clEnqueueWriteBuffer(queue_, destination, CL_TRUE, 0, kSize, zeros.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  const std::array<size_t, 3> to = {0, 0, 0};
  // The destination's pitches are spelled out as 5 and 15, so the box arrives as one run of 30
  // bytes at the start.
  ASSERT_EQ(clEnqueueCopyBufferRect(queue_, source, destination, origin.data(), to.data(), region.data(), kRowPitch,
                                    kSlicePitch, region[0], region[0] * region[1], 0, nullptr, nullptr),
            CL_SUCCESS);
  std::vector<uint8_t> copied = read_all(destination, kSize);
  EXPECT_TRUE(std::equal(box.begin(), box.end(), copied.begin()));
  // The destination was cleared beforehand, so a byte written outside the box would show up here.
  EXPECT_TRUE(std::all_of(copied.begin() + box.size(), copied.end(), [](uint8_t byte) { return byte == 0; }));
}

TEST_F(Transfer, ARectangleEndsWithinItsBuffer) {
  constexpr size_t kRowPitch = 16;
  cl_mem target = buffer(64);
  std::vector<uint8_t> host(256);
  const std::array<size_t, 3> zero = {0, 0, 0};
  struct Case {
    std::array<size_t, 3> origin;
    std::array<size_t, 3> region;
    // A pitch of 0 is derived from the region, as its rows times the row pitch.
    size_t slice_pitch;
    cl_int error;
  };
  // The first row ends at 12 + 3 * 16 + 4 = 64, the buffer's size, and the second at 65. Four rows
  // of 16 bytes span 64, so a slice pitch of 48 lets slices overlap and is still accepted, while
  // 49 is no multiple of 16. A region with a zero side is refused.
  const Case cases[] = {
      {{12, 3, 0}, {4, 1, 1}, 0, CL_SUCCESS},             // The last byte is the buffer's last.
      {{13, 3, 0}, {4, 1, 1}, 0, CL_INVALID_VALUE},       // One beyond.
      {{0, 0, 0}, {4, 4, 1}, 3 * kRowPitch, CL_SUCCESS},  // Below the slice, but a multiple of the row pitch.
      {{0, 0, 0}, {4, 4, 1}, 3 * kRowPitch + 1, CL_INVALID_VALUE},
      {{0, 0, 0}, {0, 1, 1}, 0, CL_INVALID_VALUE},
      // Rows times the row pitch past 64 bits neither wraps nor passes.
      {{0, 0, 0}, {4, SIZE_MAX / 8, 2}, 0, CL_INVALID_VALUE},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(clEnqueueReadBufferRect(queue_, target, CL_TRUE, test.origin.data(), zero.data(), test.region.data(),
                                      kRowPitch, test.slice_pitch, 0, 0, host.data(), 0, nullptr, nullptr),
              test.error)
        << test.origin[0] << " " << test.slice_pitch;
  }
  // The loader passes a handle of another kind on to the driver, but refuses a null one itself.
  auto* not_a_queue = reinterpret_cast<cl_command_queue>(context_);
  // The region is null too, so the queue is checked before the region.
  EXPECT_EQ(clEnqueueReadBufferRect(not_a_queue, target, CL_TRUE, zero.data(), zero.data(), nullptr, 0, 0, 0, 0,
                                    host.data(), 0, nullptr, nullptr),
            CL_INVALID_COMMAND_QUEUE);
  // With the host origin also null the answer changes, so that pointer is checked before the
  // queue.
  EXPECT_EQ(clEnqueueReadBufferRect(not_a_queue, target, CL_TRUE, zero.data(), nullptr, nullptr, 0, 0, 0, 0,
                                    host.data(), 0, nullptr, nullptr),
            CL_INVALID_VALUE);
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

using Map = Transfer;

// Follows one mapping from start to end: the pointer shows the buffer's bytes, a change made
// through it reaches the buffer after the unmap, and the map count goes to 1 and back to 0.
TEST_F(Map, GivesTheStorageAndTakesBackWhatTheHostWrote) {
  cl_mem target = buffer(256);
  const std::vector<uint8_t> data = counting(256);
  ASSERT_EQ(clEnqueueWriteBuffer(queue_, target, CL_TRUE, 0, 256, data.data(), 0, nullptr, nullptr), CL_SUCCESS);
  cl_int error = CL_OUT_OF_RESOURCES;
  auto* mapped = static_cast<uint8_t*>(
      clEnqueueMapBuffer(queue_, target, CL_TRUE, CL_MAP_READ | CL_MAP_WRITE, 16, 32, 0, nullptr, nullptr, &error));
  ASSERT_EQ(error, CL_SUCCESS);
  // The mapping starts at offset 16, so mapped[0] is byte 16 of the buffer and holds 17 until it
  // is overwritten.
  EXPECT_TRUE(std::equal(mapped, mapped + 32, data.begin() + 16));
  EXPECT_EQ(answer<cl_uint>(clGetMemObjectInfo, target, CL_MEM_MAP_COUNT), 1u);
  mapped[0] = 0xEE;
  ASSERT_EQ(clEnqueueUnmapMemObject(queue_, target, mapped, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(read_all(target, 256)[16], 0xEE);
  EXPECT_EQ(answer<cl_uint>(clGetMemObjectInfo, target, CL_MEM_MAP_COUNT), 0u);
  // The first unmap ended the mapping, so the same pointer no longer names one.
  EXPECT_EQ(clEnqueueUnmapMemObject(queue_, target, mapped, 0, nullptr, nullptr), CL_INVALID_VALUE);
}

// A buffer over the application's memory maps into that memory, and copies both ways.
TEST_F(Map, ABufferOverHostMemoryMapsIntoIt) {
  std::vector<uint8_t> host = counting(128);
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_mem target = clCreateBuffer(context_, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, host.size(), host.data(), &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(target);
  const std::vector<uint8_t> written(128, 0x5A);
  ASSERT_EQ(clEnqueueWriteBuffer(queue_, target, CL_TRUE, 0, 128, written.data(), 0, nullptr, nullptr), CL_SUCCESS);
  auto* mapped = static_cast<uint8_t*>(
      clEnqueueMapBuffer(queue_, target, CL_TRUE, CL_MAP_WRITE, 0, 128, 0, nullptr, nullptr, &error));
  ASSERT_EQ(error, CL_SUCCESS);
  // The mapping starts at offset 0, so its pointer must be the application's own.
  EXPECT_EQ(mapped, host.data());
  // The earlier write went to the buffer; the application may count on seeing it in its own memory
  // only once the range is mapped.
  EXPECT_EQ(host, written);
  // Writing through the vector is the same as writing through mapped, and it is allowed because
  // the range is mapped for writing until the unmap.
  host[5] = 0x11;
  ASSERT_EQ(clEnqueueUnmapMemObject(queue_, target, mapped, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(read_all(target, 128)[5], 0x11);
}

TEST_F(Map, RefusesOverlappingWritesAndFlagsItCannotHonour) {
  cl_mem target = buffer(256);
  cl_int error = CL_OUT_OF_RESOURCES;
  void* first = clEnqueueMapBuffer(queue_, target, CL_TRUE, CL_MAP_WRITE, 0, 64, 0, nullptr, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  // Bytes 32 to 95 meet the first mapping's 0 to 63 in 32 bytes. Two writing maps may not overlap,
  // but the reading map of the very same range below is accepted.
  EXPECT_EQ(clEnqueueMapBuffer(queue_, target, CL_TRUE, CL_MAP_WRITE, 32, 64, 0, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_OPERATION);
  void* reading = clEnqueueMapBuffer(queue_, target, CL_TRUE, CL_MAP_READ, 32, 64, 0, nullptr, nullptr, &error);
  EXPECT_EQ(error, CL_SUCCESS);
  // Byte 255 is the last that can be mapped. Offset 256 is refused even with a size of zero.
  void* last = clEnqueueMapBuffer(queue_, target, CL_TRUE, CL_MAP_READ, 255, 1, 0, nullptr, nullptr, &error);
  EXPECT_EQ(error, CL_SUCCESS);
  EXPECT_EQ(clEnqueueMapBuffer(queue_, target, CL_TRUE, CL_MAP_READ, 256, 0, 0, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  // Invalidating promises that the old contents are not needed, so it cannot be combined with a
  // plain read or write map.
  EXPECT_EQ(clEnqueueMapBuffer(queue_, target, CL_TRUE, CL_MAP_WRITE_INVALIDATE_REGION | CL_MAP_WRITE, 0, 8, 0, nullptr,
                               nullptr, &error),
            nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  cl_mem read_only = buffer(64, CL_MEM_READ_WRITE | CL_MEM_HOST_READ_ONLY);
  EXPECT_EQ(clEnqueueMapBuffer(queue_, read_only, CL_TRUE, 0, 0, 8, 0, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_OPERATION);
  // The refused calls returned null and left nothing behind, so exactly the three successful maps
  // are undone.
  for (void* mapped : {first, reading, last})
    EXPECT_EQ(clEnqueueUnmapMemObject(queue_, target, mapped, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
}

TEST_F(Map, ASubBufferCountsItsMapOnItsParentToo) {
  cl_mem parent = buffer(512);
  // The origin must fit the device's base address alignment, or creating the sub-buffer fails.
  const cl_buffer_region region = {256, 128};
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_mem sub = clCreateSubBuffer(parent, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  objects_.push_back(sub);
  void* through_sub = clEnqueueMapBuffer(queue_, sub, CL_TRUE, CL_MAP_READ, 0, 16, 0, nullptr, nullptr, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  void* through_parent = clEnqueueMapBuffer(queue_, parent, CL_TRUE, CL_MAP_READ, 256, 16, 0, nullptr, nullptr, &error);
  // Offset 0 of the sub-buffer is offset 256 of the parent, so both maps must give the same
  // address.
  EXPECT_EQ(through_sub, through_parent);
  EXPECT_EQ(answer<cl_uint>(clGetMemObjectInfo, sub, CL_MEM_MAP_COUNT), 1u);
  // The parent counts its own map and the one made through the sub-buffer, while the sub-buffer
  // counts just its own.
  EXPECT_EQ(answer<cl_uint>(clGetMemObjectInfo, parent, CL_MEM_MAP_COUNT), 2u);
  EXPECT_EQ(clEnqueueUnmapMemObject(queue_, sub, through_sub, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(clEnqueueUnmapMemObject(queue_, parent, through_parent, 0, nullptr, nullptr), CL_SUCCESS);
  // The unmaps do not block, so the queue is drained before the count is read.
  EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
  EXPECT_EQ(answer<cl_uint>(clGetMemObjectInfo, parent, CL_MEM_MAP_COUNT), 0u);
}

TEST_F(Map, MigrationOnlyOrders) {
  cl_mem target = buffer(64);
  cl_event event = nullptr;
  // An empty list of objects and a flag value of 4 are both refused.
  EXPECT_EQ(clEnqueueMigrateMemObjects(queue_, 0, &target, 0, 0, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clEnqueueMigrateMemObjects(queue_, 1, &target, 4, 0, nullptr, nullptr), CL_INVALID_VALUE);
  // Migration changes no contents that could be compared, so the test checks that the command
  // completes and that its event names the right kind.
  ASSERT_EQ(clEnqueueMigrateMemObjects(queue_, 1, &target, CL_MIGRATE_MEM_OBJECT_HOST, 0, nullptr, &event), CL_SUCCESS);
  EXPECT_EQ(clWaitForEvents(1, &event), CL_SUCCESS);
  EXPECT_EQ(answer<cl_command_type>(clGetEventInfo, event, CL_EVENT_COMMAND_TYPE),
            cl_command_type{CL_COMMAND_MIGRATE_MEM_OBJECTS});
  clReleaseEvent(event);
}

}  // namespace
}  // namespace quor::test

namespace quor::test {
namespace {

// Keeps the allocations of shared virtual memory that a test makes and frees them at its end. A
// test that frees one itself has to take it out of allocations_, or it would be freed twice.
class Svm : public Transfer {
 protected:
  void TearDown() override {
    // clSVMFree does not wait for commands that still use the memory, so the queue is drained
    // first. The base class comes last because the steps before it still need queue_ and context_.
    EXPECT_EQ(clFinish(queue_), CL_SUCCESS);
    for (void* allocation : allocations_) clSVMFree(context_, allocation);
    Transfer::TearDown();
  }
  uint8_t* allocate(size_t size, cl_svm_mem_flags flags = CL_MEM_READ_WRITE) {
    // An alignment of 0 asks for the default one.
    auto* allocation = static_cast<uint8_t*>(clSVMAlloc(context_, flags, size, 0));
    EXPECT_NE(allocation, nullptr);
    allocations_.push_back(allocation);
    return allocation;
  }

  std::vector<void*> allocations_;
};

TEST_F(Svm, CopiesAndFillsWithinAllocations) {
  uint8_t* first = allocate(256);
  uint8_t* second = allocate(256);
  const std::vector<uint8_t> data = counting(256);
  std::copy(data.begin(), data.end(), first);
  // New memory may hold what an earlier allocation left.
  std::fill_n(second, 256, 0);
  ASSERT_EQ(clEnqueueSVMMemcpy(queue_, CL_TRUE, second, first + 64, 128, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_TRUE(std::equal(second, second + 128, data.begin() + 64));

  const uint32_t pattern = 0xA1B2C3D4;
  // The fill covers bytes 128 to 191, which is 16 copies of the 4-byte pattern. It has no blocking
  // form, so clFinish has to come before the host looks at the memory.
  ASSERT_EQ(clEnqueueSVMMemFill(queue_, second + 128, &pattern, sizeof pattern, 64, 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
  for (size_t at = 128; at < 192; at += sizeof pattern) {
    uint32_t word = 0;
    // Copying the bytes out avoids reading a uint32_t through a pointer to bytes.
    std::memcpy(&word, second + at, sizeof word);
    EXPECT_EQ(word, pattern) << at;
  }
  // This is the first byte after the fill, still zero from the clearing above.
  EXPECT_EQ(second[192], 0);

  // Host memory and ranges past an allocation's end are refused; so are overlapping copies.
  std::vector<uint8_t> host(64);
  EXPECT_EQ(clEnqueueSVMMemcpy(queue_, CL_TRUE, host.data(), first, 64, 0, nullptr, nullptr), CL_INVALID_VALUE);
  // 224 + 64 is 288, past the 256 bytes of the second allocation.
  EXPECT_EQ(clEnqueueSVMMemcpy(queue_, CL_TRUE, first + 128, second + 224, 64, 0, nullptr, nullptr), CL_INVALID_VALUE);
  // Bytes 0 to 15 and 8 to 23 share eight bytes.
  EXPECT_EQ(clEnqueueSVMMemcpy(queue_, CL_TRUE, first + 8, first, 16, 0, nullptr, nullptr), CL_MEM_COPY_OVERLAP);
  // The start must be a multiple of the pattern's size, and 2 is not a multiple of 4.
  EXPECT_EQ(clEnqueueSVMMemFill(queue_, second + 2, &pattern, sizeof pattern, 8, 0, nullptr, nullptr),
            CL_INVALID_VALUE);
  // A size of 3 is refused although 9 is a multiple of it, because a pattern's size must be a
  // power of two.
  EXPECT_EQ(clEnqueueSVMMemFill(queue_, second, &pattern, 3, 9, 0, nullptr, nullptr), CL_INVALID_VALUE);
}

TEST_F(Svm, MapsAndFreesThroughTheQueue) {
  uint8_t* other = allocate(64);
  uint8_t* memory = allocate(128);
  ASSERT_EQ(clEnqueueSVMMap(queue_, CL_TRUE, CL_MAP_WRITE, memory, 128, 0, nullptr, nullptr), CL_SUCCESS);
  memory[0] = 9;
  ASSERT_EQ(clEnqueueSVMUnmap(queue_, memory, 0, nullptr, nullptr), CL_SUCCESS);
  // The mapping ended with the first unmap, so there is none left to undo.
  EXPECT_EQ(clEnqueueSVMUnmap(queue_, memory, 0, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(
      clEnqueueSVMMap(queue_, CL_TRUE, CL_MAP_WRITE_INVALIDATE_REGION | CL_MAP_READ, memory, 8, 0, nullptr, nullptr),
      CL_INVALID_VALUE);

  // The callback may run on another thread. It stores first before the atomic count, so a reader
  // that sees the count also sees the pointer.
  struct Freed {
    std::atomic<cl_uint> count = 0;
    void* first = nullptr;
  } freed;
  // Without captures the lambda converts to the plain function pointer that the call takes, so the
  // result travels through the data pointer.
  auto note = [](cl_command_queue, cl_uint count, void* pointers[], void* data) {
    auto* freed = static_cast<Freed*>(data);
    freed->first = pointers[0];
    freed->count = count;
  };
  void* pointers[] = {memory};
  cl_event event = nullptr;
  // With a callback, freeing is the callback's task. This one only takes notes, so memory is still
  // allocated afterwards and can be freed again below.
  ASSERT_EQ(clEnqueueSVMFree(queue_, 1, pointers, note, &freed, 0, nullptr, &event), CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &event), CL_SUCCESS);
  clReleaseEvent(event);
  EXPECT_EQ(freed.count, 1u);
  EXPECT_EQ(freed.first, memory);

  // Without a callback the queue frees them itself: afterwards the address lies in no allocation.
  ASSERT_EQ(clEnqueueSVMFree(queue_, 1, pointers, nullptr, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(clFinish(queue_), CL_SUCCESS);
  // The queue has freed memory, so it must leave the list before TearDown frees what remains.
  allocations_ = {other};
  // The freed pointer serves purely as an address to look up and is not read.
  EXPECT_EQ(clEnqueueSVMMemcpy(queue_, CL_TRUE, other, memory, 8, 0, nullptr, nullptr), CL_INVALID_VALUE);
  void* null_pointer[] = {nullptr};
  EXPECT_EQ(clEnqueueSVMFree(queue_, 1, null_pointer, nullptr, nullptr, 0, nullptr, nullptr), CL_INVALID_VALUE);
  const void* migrated[] = {other};
  // Null sizes ask for the whole allocation to be migrated.
  EXPECT_EQ(clEnqueueSVMMigrateMem(queue_, 1, migrated, nullptr, 0, 0, nullptr, nullptr), CL_SUCCESS);
}

TEST_F(Transfer, FillsABufferWithAPatternOfEachSize) {
  constexpr size_t kSize = 512;
  cl_mem target = buffer(kSize);
  for (size_t pattern_size = 1; pattern_size <= 128; pattern_size *= 2) {
    const std::vector<uint8_t> zeros(kSize, 0);
    ASSERT_EQ(clEnqueueWriteBuffer(queue_, target, CL_TRUE, 0, kSize, zeros.data(), 0, nullptr, nullptr), CL_SUCCESS);
    const std::vector<uint8_t> pattern = counting(pattern_size, 0x40);
    // The offset must be a multiple of the pattern's size. For the largest pattern, 128 bytes, the
    // fill runs from 256 to 512 and so ends exactly with the buffer.
    const size_t offset = 2 * pattern_size, size = kSize / 2;
    ASSERT_EQ(clEnqueueFillBuffer(queue_, target, pattern.data(), pattern_size, offset, size, 0, nullptr, nullptr),
              CL_SUCCESS)
        << pattern_size;
    std::vector<uint8_t> expected = zeros;
    // The pattern starts afresh at the offset. Its bytes run from 0x40 to at most 0xBF, so none
    // can be mistaken for the zeros around the fill.
    for (size_t at = 0; at < size; ++at) expected[offset + at] = pattern[at % pattern_size];
    EXPECT_EQ(read_all(target, kSize), expected) << pattern_size;
  }
  const uint64_t word = 0;
  // In turn these have a pattern size that is no power of two, an offset of 4 that is no multiple
  // of 8, a null pattern, and a range that ends at 504 + 16 = 520, past the 512 bytes.
  EXPECT_EQ(clEnqueueFillBuffer(queue_, target, &word, 3, 0, 6, 0, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clEnqueueFillBuffer(queue_, target, &word, 8, 4, 8, 0, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clEnqueueFillBuffer(queue_, target, nullptr, 8, 0, 8, 0, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clEnqueueFillBuffer(queue_, target, &word, 8, kSize - 8, 16, 0, nullptr, nullptr), CL_INVALID_VALUE);
}

}  // namespace
}  // namespace quor::test

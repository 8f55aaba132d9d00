/*
 * Requests the device's tessellation tables twice, then compares their GPU memory with a fresh CPU
 * build of the same patterns. Each test gets its own opened device from the fixture.
 */
#include "vulkan/src/resources/tessellation_tables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

class TessellationTables : public ::testing::Test {
 protected:
  tessellation_tables& tables() { return *device->tessellation; }

  // The mapping may be larger than the table, so only the first size bytes count; a shorter one
  // yields false before memcmp could read past its end.
  static bool holds(const cmem_gpu_handle& memory, const void* expected, size_t size) {
    cmem_mapping mapping;
    EXPECT_EQ(cmem_gpu_map(memory, mapping), Result::Ok);
    return mapping.size >= size && std::memcmp(mapping.data, expected, size) == 0;
  }

  test::OpenDevice device;
};

// The device's tables are the patterns that GLES draws with, byte for byte, built once.
TEST_F(TessellationTables, AreThePatternsOfBothApisBuiltOnce) {
  ASSERT_EQ(tessellation_tables_get(tables(), device->gpu_heap_internal), Result::Ok);
  const uint64_t patterns = tables().patterns.address;
  // An unchanged address after this second call shows that the first tables were kept.
  ASSERT_EQ(tessellation_tables_get(tables(), device->gpu_heap_internal), Result::Ok);
  EXPECT_EQ(tables().patterns.address, patterns);
  // The descriptors must start on a 32-byte boundary: 0x1020 passes, 0x1010 leaves 16.
  EXPECT_EQ(tables().descriptor_address % 32, 0u);

  const auto strips = std::make_unique<tess_patterns::StripTable>();
  const auto counts = std::make_unique<tess_patterns::CountTable>();
  tess_patterns::build({*strips, *counts});
  EXPECT_TRUE(holds(tables().patterns, strips.get(), sizeof(*strips)));
  EXPECT_TRUE(holds(tables().counts, counts.get(), sizeof(*counts)));
}

}  // namespace
}  // namespace quor::vulkan

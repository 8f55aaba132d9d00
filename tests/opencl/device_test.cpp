/*
 * Checks what clGetDeviceInfo and the timer calls answer for one device. Two tables hold the
 * expected answers, one of sizes and numbers, one of text prefixes, and a single test walks both
 * and counts their rows. Answers that the tables leave open, because they vary or have structure,
 * are checked against each other or against the full extension list in a second test. The
 * remaining tests cover refused queries and the clock. The tests share only constants, so they can
 * run in any order.
 */
#include <CL/cl_ext.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <sstream>

#include "tests/opencl/cl_test.h"

namespace quor::test {
namespace {

// The number table fixes only the width of this answer, eight bytes, and a later test asks only
// that some bit is set.
constexpr cl_uint kDeviceComputeUnitsBitfield = 0x40BF;

// One parameter of the device: the size of its answer and, where it is a number that does not depend on the GPU, the
// number.
struct DeviceRow {
  // The parameter is also printed in hex when its row fails, since the loop over the table gives
  // no other hint of the row.
  cl_device_info name;
  // The exact number of bytes, not an upper limit: a longer or shorter answer fails the row.
  size_t size;
  // An empty value, written {} in the table, leaves the content unchecked. A written 0 is
  // different: it demands that the answer be zero, as for the parent device.
  std::optional<uint64_t> value;
};

// Expected for single and half precision alike. The double precision row expects 0 instead, which
// is how a device says that it has no doubles, and the double vector widths are 0 to match.
constexpr uint64_t kFloatConfig = 0x3F;
// One limit for each side of 2D and 3D images and for the texels of a buffer image; the layers of
// an image array have their own, smaller limit.
constexpr uint64_t kImageExtent = 65536;

// Rows may stand in any order, but their number matters: the test that walks them expects 91 here
// and 9 in the text table. The 27 records in the row for extensions with versions are the 27 names
// of kExtensions, so a new extension changes both places.
const DeviceRow kNumberRows[] = {
    {CL_DEVICE_TYPE, 8, CL_DEVICE_TYPE_GPU},
    {CL_DEVICE_VENDOR_ID, 4, {}},
    {CL_DEVICE_MAX_COMPUTE_UNITS, 4, 4},
    {CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, 4, 3},
    {CL_DEVICE_MAX_WORK_GROUP_SIZE, 8, 512},
    {CL_DEVICE_MAX_WORK_ITEM_SIZES, 24, {}},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR, 4, 16},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT, 4, 8},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT, 4, 4},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG, 4, 2},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT, 4, 4},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE, 4, 0},
    {CL_DEVICE_MAX_CLOCK_FREQUENCY, 4, {}},
    {CL_DEVICE_ADDRESS_BITS, 4, 64},
    {CL_DEVICE_MAX_READ_IMAGE_ARGS, 4, 128},
    {CL_DEVICE_MAX_WRITE_IMAGE_ARGS, 4, 64},
    {CL_DEVICE_MAX_MEM_ALLOC_SIZE, 8, {}},
    {CL_DEVICE_IMAGE2D_MAX_WIDTH, 8, kImageExtent},
    {CL_DEVICE_IMAGE2D_MAX_HEIGHT, 8, kImageExtent},
    {CL_DEVICE_IMAGE3D_MAX_WIDTH, 8, kImageExtent},
    {CL_DEVICE_IMAGE3D_MAX_HEIGHT, 8, kImageExtent},
    {CL_DEVICE_IMAGE3D_MAX_DEPTH, 8, kImageExtent},
    {CL_DEVICE_IMAGE_SUPPORT, 4, CL_TRUE},
    {CL_DEVICE_MAX_PARAMETER_SIZE, 8, 1024},
    {CL_DEVICE_MAX_SAMPLERS, 4, 16},
    {CL_DEVICE_MEM_BASE_ADDR_ALIGN, 4, 1024},
    {CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE, 4, 128},
    {CL_DEVICE_SINGLE_FP_CONFIG, 8, kFloatConfig},
    {CL_DEVICE_GLOBAL_MEM_CACHE_TYPE, 4, CL_READ_WRITE_CACHE},
    {CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE, 4, {}},
    {CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, 8, {}},
    {CL_DEVICE_GLOBAL_MEM_SIZE, 8, {}},
    {CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE, 8, {}},
    {CL_DEVICE_MAX_CONSTANT_ARGS, 4, 128},
    {CL_DEVICE_LOCAL_MEM_TYPE, 4, CL_GLOBAL},
    {CL_DEVICE_LOCAL_MEM_SIZE, 8, 32768},
    {CL_DEVICE_ERROR_CORRECTION_SUPPORT, 4, CL_FALSE},
    {CL_DEVICE_PROFILING_TIMER_RESOLUTION, 8, 1000},
    {CL_DEVICE_ENDIAN_LITTLE, 4, CL_TRUE},
    {CL_DEVICE_AVAILABLE, 4, CL_TRUE},
    {CL_DEVICE_COMPILER_AVAILABLE, 4, CL_TRUE},
    {CL_DEVICE_EXECUTION_CAPABILITIES, 8, CL_EXEC_KERNEL},
    {CL_DEVICE_QUEUE_PROPERTIES, 8, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_PROFILING_ENABLE},
    {CL_DEVICE_PLATFORM, 8, {}},
    {CL_DEVICE_DOUBLE_FP_CONFIG, 8, 0},
    {CL_DEVICE_HALF_FP_CONFIG, 8, kFloatConfig},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF, 4, 8},
    {CL_DEVICE_HOST_UNIFIED_MEMORY, 4, CL_TRUE},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR, 4, 4},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT, 4, 2},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_INT, 4, 1},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG, 4, 1},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT, 4, 1},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE, 4, 0},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF, 4, 2},
    {CL_DEVICE_LINKER_AVAILABLE, 4, CL_TRUE},
    {CL_DEVICE_IMAGE_MAX_BUFFER_SIZE, 8, kImageExtent},
    {CL_DEVICE_IMAGE_MAX_ARRAY_SIZE, 8, 2048},
    {CL_DEVICE_PARENT_DEVICE, 8, 0},
    {CL_DEVICE_PARTITION_MAX_SUB_DEVICES, 4, 0},
    {CL_DEVICE_PARTITION_PROPERTIES, 8, 0},
    {CL_DEVICE_PARTITION_AFFINITY_DOMAIN, 8, 0},
    {CL_DEVICE_PARTITION_TYPE, 8, 0},
    {CL_DEVICE_REFERENCE_COUNT, 4, 1},
    {CL_DEVICE_PREFERRED_INTEROP_USER_SYNC, 4, CL_FALSE},
    {CL_DEVICE_PRINTF_BUFFER_SIZE, 8, 1 << 20},
    {CL_DEVICE_IMAGE_PITCH_ALIGNMENT, 4, 64},
    {CL_DEVICE_IMAGE_BASE_ADDRESS_ALIGNMENT, 4, 32},
    {CL_DEVICE_MAX_READ_WRITE_IMAGE_ARGS, 4, 64},
    {CL_DEVICE_MAX_GLOBAL_VARIABLE_SIZE, 8, 0x10000},
    {CL_DEVICE_QUEUE_ON_DEVICE_PROPERTIES, 8, CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_PROFILING_ENABLE},
    {CL_DEVICE_QUEUE_ON_DEVICE_PREFERRED_SIZE, 4, 2 << 20},
    {CL_DEVICE_QUEUE_ON_DEVICE_MAX_SIZE, 4, 16 << 20},
    {CL_DEVICE_MAX_ON_DEVICE_QUEUES, 4, 1},
    {CL_DEVICE_MAX_ON_DEVICE_EVENTS, 4, 1024},
    {CL_DEVICE_SVM_CAPABILITIES, 8, CL_DEVICE_SVM_COARSE_GRAIN_BUFFER},
    {CL_DEVICE_GLOBAL_VARIABLE_PREFERRED_TOTAL_SIZE, 8, 0},
    {CL_DEVICE_MAX_PIPE_ARGS, 4, 16},
    {CL_DEVICE_PIPE_MAX_ACTIVE_RESERVATIONS, 4, 1},
    {CL_DEVICE_PIPE_MAX_PACKET_SIZE, 4, 1024},
    {CL_DEVICE_PREFERRED_PLATFORM_ATOMIC_ALIGNMENT, 4, 0},
    {CL_DEVICE_PREFERRED_GLOBAL_ATOMIC_ALIGNMENT, 4, 0},
    {CL_DEVICE_PREFERRED_LOCAL_ATOMIC_ALIGNMENT, 4, 0},
    {CL_DEVICE_MAX_NUM_SUB_GROUPS, 4, 64},
    {CL_DEVICE_SUB_GROUP_INDEPENDENT_FORWARD_PROGRESS, 4, CL_TRUE},
    {CL_DEVICE_NUMERIC_VERSION_KHR, 4, CL_MAKE_VERSION_KHR(2, 1, 0)},
    {CL_DEVICE_OPENCL_C_NUMERIC_VERSION_KHR, 4, CL_MAKE_VERSION_KHR(2, 0, 0)},
    {CL_DEVICE_EXTENSIONS_WITH_VERSION_KHR, 27 * sizeof(cl_name_version_khr), {}},
    {CL_DEVICE_ILS_WITH_VERSION_KHR, sizeof(cl_name_version_khr), {}},
    {CL_DEVICE_BUILT_IN_KERNELS_WITH_VERSION_KHR, 0, {}},
    {kDeviceComputeUnitsBitfield, 8, {}},
};

// The strings, with the part of their text that does not depend on the build.
const std::pair<cl_device_info, const char*> kTextRows[] = {
    {CL_DEVICE_NAME, "lanner r1p0"},
    {CL_DEVICE_VENDOR, "Quor"},
    {CL_DRIVER_VERSION, "2.1"},
    {CL_DEVICE_PROFILE, "FULL_PROFILE"},
    {CL_DEVICE_VERSION, "OpenCL 2.1 "},
    {CL_DEVICE_EXTENSIONS, "cl_khr_global_int32_base_atomics"},
    {CL_DEVICE_OPENCL_C_VERSION, "OpenCL C 2.0 "},
    {CL_DEVICE_BUILT_IN_KERNELS, ""},
    {CL_DEVICE_IL_VERSION, "SPIR-V_1.0"},
};

// Bits 0-5, 7-26 and 29 of the extension table.
constexpr const char* kExtensions =
    "cl_khr_global_int32_base_atomics cl_khr_global_int32_extended_atomics cl_khr_local_int32_base_atomics "
    "cl_khr_local_int32_extended_atomics cl_khr_byte_addressable_store cl_khr_3d_image_writes "
    "cl_khr_int64_base_atomics cl_khr_int64_extended_atomics cl_khr_fp16 cl_khr_icd cl_khr_egl_image "
    "cl_khr_image2d_from_buffer cl_khr_depth_images cl_khr_subgroups cl_khr_il_program cl_khr_priority_hints "
    "cl_khr_create_command_queue cl_khr_spirv_no_integer_wrap_decoration cl_khr_extended_versioning "
    "cl_oxu_core_id cl_oxu_printf cl_oxu_thread_limit_hint cl_oxu_non_uniform_work_group_size "
    "cl_oxu_import_memory cl_oxu_import_memory_dma_buf cl_oxu_import_memory_host "
    "cl_oxu_integer_dot_product_int8";

TEST(Device, AnswersEveryParameterOfItsTable) {
  cl_device_id device = the_device();
  size_t rows = 0;
  for (const DeviceRow& row : kNumberRows) {
    std::vector<uint8_t> bytes = answer_bytes(clGetDeviceInfo, device, row.name);
    // A wrong size ends the test here, before the bytes are read as a number.
    ASSERT_EQ(bytes.size(), row.size) << std::hex << row.name;
    if (row.value) {
      uint64_t value = 0;
      // Four-byte and eight-byte answers share this path: the low bytes are filled and the rest
      // stay zero, which gives the right number on a little-endian host. The minimum keeps the
      // copy inside both the answer and the variable.
      std::memcpy(&value, bytes.data(), std::min(bytes.size(), sizeof value));
      EXPECT_EQ(value, *row.value) << std::hex << row.name;
    }
    ++rows;
  }
  for (auto [name, prefix] : kTextRows) {
    // A search backwards from position 0 can match only at the start, so this asks whether the
    // text begins with the prefix. What follows, such as the build's part after "OpenCL 2.1 ", is
    // free.
    EXPECT_EQ(answer_text(clGetDeviceInfo, device, name).rfind(prefix, 0), 0u) << std::hex << name;
    ++rows;
  }
  // 91 numbers and 9 texts. A row lost from or added to either table shows up here, so the total
  // has to be changed along with them.
  EXPECT_EQ(rows, 100u);
}

TEST(Device, AnswersFromTheGpu) {
  cl_device_id device = the_device();
  EXPECT_EQ(answer_text(clGetDeviceInfo, device, CL_DEVICE_NAME), "lanner r1p0");
  EXPECT_EQ(answer_text(clGetDeviceInfo, device, CL_DEVICE_EXTENSIONS), kExtensions);
  const auto sizes = answer_bytes(clGetDeviceInfo, device, CL_DEVICE_MAX_WORK_ITEM_SIZES);
  // Three values of size_t make up the 24 bytes that the number table expects for this parameter.
  const std::vector<size_t> expected_sizes = {512, 512, 512};
  EXPECT_EQ(std::memcmp(sizes.data(), expected_sizes.data(), sizes.size()), 0);
  EXPECT_EQ(answer<cl_platform_id>(clGetDeviceInfo, device, CL_DEVICE_PLATFORM), the_platform());
  // The allocation limit is derived from this answer, so the check holds for any amount of memory:
  // 2 GiB gives 512 MiB, 8 GiB is held down to 1 GiB, and 256 MiB is raised to 128 MiB.
  const auto memory = answer<cl_ulong>(clGetDeviceInfo, device, CL_DEVICE_GLOBAL_MEM_SIZE);
  // A quarter of the memory, between 128 MiB and 1 GiB.
  EXPECT_EQ(answer<cl_ulong>(clGetDeviceInfo, device, CL_DEVICE_MAX_MEM_ALLOC_SIZE),
            std::clamp<cl_ulong>(memory / 4, 128 << 20, 1 << 30));
  EXPECT_NE(answer<cl_ulong>(clGetDeviceInfo, device, kDeviceComputeUnitsBitfield), 0u);

  const auto records = answer_bytes(clGetDeviceInfo, device, CL_DEVICE_EXTENSIONS_WITH_VERSION_KHR);
  std::ostringstream names;
  // The answer is an array of fixed-size records without a count, so its length in bytes ends the
  // walk.
  for (size_t at = 0; at < records.size(); at += sizeof(cl_name_version_khr)) {
    cl_name_version_khr record;
    // Copied out because the vector holds plain bytes, not objects of the record's type.
    std::memcpy(&record, records.data() + at, sizeof record);
    EXPECT_EQ(record.version, CL_MAKE_VERSION_KHR(1, 0, 0));
    // The space goes before every name but the first, so the joined text has none at its end and
    // can equal the extension string. The comparison covers the order of the names as well.
    names << (at ? " " : "") << record.name;
  }
  EXPECT_EQ(names.str(), kExtensions);
}

TEST(Device, RefusesWhatItDoesNotAnswer) {
  cl_device_id device = the_device();
  char text[256];
  size_t size = 0;
  // The numbers directly before CL_DEVICE_TYPE and, below, directly after the last versioned list
  // must be refused even though the buffer has ample room.
  EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_TYPE - 1, sizeof text, text, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_BUILT_IN_KERNELS_WITH_VERSION_KHR + 1, sizeof text, text, nullptr),
            CL_INVALID_VALUE);
  // With no buffer the call only reports the size, which includes the terminating zero.
  ASSERT_EQ(clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, 0, nullptr, &size), CL_SUCCESS);
  // One byte too few, and filled with a known letter, so that even a partial write before the
  // refusal would be seen.
  std::vector<char> short_buffer(size - 1, 'x');
  EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_EXTENSIONS, size - 1, short_buffer.data(), nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(std::string(short_buffer.begin(), short_buffer.end()), std::string(size - 1, 'x')) << "wrote nothing";
  // The device type is an eight-byte bitfield. Four bytes would hold its low half, but the query
  // has to be refused, not truncated.
  cl_uint narrow = 0;
  EXPECT_EQ(clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof narrow, &narrow, nullptr), CL_INVALID_VALUE);
}

TEST(Device, TellsTheTimeOfOneClock) {
  cl_device_id device = the_device();
  cl_ulong device_time = 0;
  cl_ulong host_time = 0;
  ASSERT_EQ(clGetDeviceAndHostTimer(device, &device_time, &host_time), CL_SUCCESS);
  // Exactly equal, not merely close: both times have to come from one reading of one clock.
  EXPECT_EQ(device_time, host_time);
  cl_ulong later = 0;
  ASSERT_EQ(clGetHostTimer(device, &later), CL_SUCCESS);
  // Equality is allowed, as two readings may fall on the same tick.
  EXPECT_GE(later, host_time);
  EXPECT_EQ(clGetHostTimer(device, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clGetHostTimer(nullptr, &later), CL_INVALID_DEVICE);
}

}  // namespace
}  // namespace quor::test

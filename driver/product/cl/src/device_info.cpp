// The answers of clGetDeviceInfo and clGetPlatformInfo.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include <CL/cl_ext.h>

#include "cl/info.h"
#include "cl/platform.h"
#include "cl/vendor.h"
#include "cutils/build_info.h"

namespace quor {
namespace {

// The position of a row in kExtensions is its bit number in an extension mask, so rows have to
// follow the order of qcl_extension. A row inserted in the middle shifts the bits of the rows
// after it. The array takes its length from kExtensionCount: a surplus row fails to compile, but a
// missing one compiles and leaves an empty name at the end.
struct ExtensionRow {
  std::string_view name;
  // Packed by CL_MAKE_VERSION_KHR, with the major number from bit 22 and the minor from bit 12.
  uint32_t version;
};
constexpr uint32_t kVersion1_0 = CL_MAKE_VERSION_KHR(1, 0, 0);
constexpr uint32_t kVersion2_0 = CL_MAKE_VERSION_KHR(2, 0, 0);
// Packs to 2 << 22 | 1 << 12 = 0x801000. It answers the numeric version of both the device and the
// platform, and has to agree with the text in kDeviceVersion.
constexpr uint32_t kVersion2_1 = CL_MAKE_VERSION_KHR(2, 1, 0);

// One row a bit of qcl_extension.
constexpr std::array<ExtensionRow, kExtensionCount> kExtensions = {{
    {"cl_khr_global_int32_base_atomics", kVersion1_0},
    {"cl_khr_global_int32_extended_atomics", kVersion1_0},
    {"cl_khr_local_int32_base_atomics", kVersion1_0},
    {"cl_khr_local_int32_extended_atomics", kVersion1_0},
    {"cl_khr_byte_addressable_store", kVersion1_0},
    {"cl_khr_3d_image_writes", kVersion1_0},
    {"cl_khr_fp64", kVersion1_0},
    {"cl_khr_int64_base_atomics", kVersion1_0},
    {"cl_khr_int64_extended_atomics", kVersion1_0},
    {"cl_khr_fp16", kVersion1_0},
    {"cl_khr_icd", kVersion1_0},
    {"cl_khr_egl_image", kVersion1_0},
    {"cl_khr_image2d_from_buffer", kVersion1_0},
    {"cl_khr_depth_images", kVersion1_0},
    {"cl_khr_subgroups", kVersion1_0},
    {"cl_khr_il_program", kVersion1_0},
    {"cl_khr_priority_hints", kVersion1_0},
    {"cl_khr_create_command_queue", kVersion1_0},
    {"cl_khr_spirv_no_integer_wrap_decoration", kVersion1_0},
    {"cl_khr_extended_versioning", kVersion1_0},
    {"cl_oxu_core_id", kVersion1_0},
    {"cl_oxu_printf", kVersion1_0},
    {"cl_oxu_thread_limit_hint", kVersion1_0},
    {"cl_oxu_non_uniform_work_group_size", kVersion1_0},
    {"cl_oxu_import_memory", kVersion1_0},
    {"cl_oxu_import_memory_dma_buf", kVersion1_0},
    {"cl_oxu_import_memory_host", kVersion1_0},
    {"cl_oxu_import_memory_protected", kVersion1_0},
    {"cl_oxu_import_memory_android_hardware_buffer", kVersion1_0},
    {"cl_oxu_integer_dot_product_int8", kVersion1_0},
    {"cl_oxu_integer_dot_product_accumulate_int8", kVersion1_0},
    {"cl_oxu_integer_dot_product_accumulate_int16", kVersion1_0},
    {"cl_oxu_integer_dot_product_accumulate_saturate_int8", kVersion1_0},
    {"cl_oxu_job_slot_selection", kVersion1_0},
}};

// A name and its version, as CL_DEVICE_EXTENSIONS_WITH_VERSION_KHR lists them.
struct NameVersion {
  uint32_t version;
  // Holds the terminating zero too, so a name has at most one character less than the array.
  std::array<char, CL_NAME_VERSION_MAX_NAME_SIZE_KHR> name;
};
// Callers read the bytes of NameVersion as cl_name_version_khr. The assertion compares only the
// total size, so the order of the two fields still has to be kept by hand.
static_assert(sizeof(NameVersion) == sizeof(cl_name_version_khr));

// Appends one fixed-size record as raw bytes, using the string as a byte buffer. The result has
// zero bytes inside it, so it has to be read by data() and size(), not as a C string.
void append_record(std::string& records, uint32_t version, std::string_view name) {
  // The empty braces zero the whole name array, which gives the terminator and keeps stray stack
  // bytes out of the answer.
  NameVersion record{version, {}};
  // A longer name is cut to leave room for the final zero. With a 64-byte array, at most 63
  // characters are copied.
  std::ranges::copy(name.substr(0, record.name.size() - 1), record.name.begin());
  records.append(reinterpret_cast<const char*>(&record), sizeof record);
}

// How a row of the table is answered.
enum class Answer : uint8_t {
  Constant,  // The row's value, in its size.
  Computed,  // From the device's own fields.
  Gpu,       // From the GPU's properties.
  Text,      // A string.
};

// One parameter and how to answer it. For Constant rows the value is the answer itself; in
// Computed rows that depend on an extension it is the answer given when the device has that
// extension. Gpu and Text rows leave it at 0 and do not read it.
struct InfoRow {
  uint32_t parameter;
  uint64_t value;
  // Bytes written to the caller. Text rows carry 0, since their length is known only once the
  // string or record list has been built.
  uint32_t size;
  Answer answer;
};

// Parameter numbers below this are turned down by qcl_device_info_is_supported before the table is
// searched.
constexpr uint32_t kInfoBase = 0x1000;
constexpr uint64_t kImageExtent = 65536;
constexpr uint64_t kPrintfBufferSize = 1 << 20;
constexpr uint64_t kLocalMemorySize = 32 << 10;
constexpr uint64_t kMaxGlobalVariableSize = 0x10000;
// Shared by the single, double and half precision rows, so a flag changed here changes all three.
// The double and half rows still drop to 0 on a device without the matching extension.
constexpr uint64_t kFloatConfig =
    CL_FP_DENORM | CL_FP_INF_NAN | CL_FP_ROUND_TO_NEAREST | CL_FP_ROUND_TO_ZERO | CL_FP_ROUND_TO_INF | CL_FP_FMA;
// Used for both host queues and on-device queues; the two rows cannot differ while they share this
// constant.
constexpr uint64_t kQueueProperties = CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE | CL_QUEUE_PROFILING_ENABLE;
constexpr uint32_t kOnDeviceQueuePreferredSize = 2 << 20;
constexpr uint32_t kOnDeviceQueueMaxSize = 16 << 20;
constexpr uint32_t kMaxOnDeviceEvents = 1024;
// Names the same version as the record built for CL_DEVICE_ILS_WITH_VERSION_KHR, which is SPIR-V
// with kVersion1_0. Change both together.
constexpr char kIlVersion[] = "SPIR-V_1.0";
constexpr char kDriverVersion[] = "2.1";
// The trailing space matters: the build version is appended directly after it. The number goes
// with kVersion2_0 in the CL_DEVICE_OPENCL_C_NUMERIC_VERSION_KHR row.
constexpr char kOpenClCVersion[] = "OpenCL C 2.0 ";
// Ends in a space for the same reason, and goes with kVersion2_1.
constexpr char kDeviceVersion[] = "OpenCL 2.1 ";
constexpr uint32_t kSizeU32 = 4;
// Also the size of the size_t, bit-field and handle rows, which matches a 64-bit process.
constexpr uint32_t kSizeU64 = 8;

// Every parameter that the device answers.
constexpr InfoRow kInfoRows[] = {
    {CL_DEVICE_TYPE, CL_DEVICE_TYPE_GPU, kSizeU64, Answer::Constant},
    {CL_DEVICE_VENDOR_ID, 0, kSizeU32, Answer::Gpu},
    {CL_DEVICE_MAX_COMPUTE_UNITS, 0, kSizeU32, Answer::Gpu},
    {CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS, 3, kSizeU32, Answer::Constant},
    {CL_DEVICE_MAX_WORK_GROUP_SIZE, 0, kSizeU64, Answer::Gpu},
    {CL_DEVICE_MAX_WORK_ITEM_SIZES, 0, 3 * kSizeU64, Answer::Gpu},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_CHAR, 16, kSizeU32, Answer::Constant},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_SHORT, 8, kSizeU32, Answer::Constant},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_INT, 4, kSizeU32, Answer::Constant},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_LONG, 2, kSizeU32, Answer::Constant},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT, 4, kSizeU32, Answer::Constant},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE, 2, kSizeU32, Answer::Computed},
    {CL_DEVICE_MAX_CLOCK_FREQUENCY, 0, kSizeU32, Answer::Gpu},
    {CL_DEVICE_ADDRESS_BITS, 64, kSizeU32, Answer::Constant},
    {CL_DEVICE_MAX_READ_IMAGE_ARGS, kMaxReadImageArgs, kSizeU32, Answer::Constant},
    {CL_DEVICE_MAX_WRITE_IMAGE_ARGS, kMaxWriteImageArgs, kSizeU32, Answer::Constant},
    {CL_DEVICE_MAX_MEM_ALLOC_SIZE, 0, kSizeU64, Answer::Gpu},
    {CL_DEVICE_IMAGE2D_MAX_WIDTH, kImageExtent, kSizeU64, Answer::Constant},
    {CL_DEVICE_IMAGE2D_MAX_HEIGHT, kImageExtent, kSizeU64, Answer::Constant},
    {CL_DEVICE_IMAGE3D_MAX_WIDTH, kImageExtent, kSizeU64, Answer::Constant},
    {CL_DEVICE_IMAGE3D_MAX_HEIGHT, kImageExtent, kSizeU64, Answer::Constant},
    {CL_DEVICE_IMAGE3D_MAX_DEPTH, kImageExtent, kSizeU64, Answer::Constant},
    {CL_DEVICE_IMAGE_SUPPORT, 0, kSizeU32, Answer::Computed},
    {CL_DEVICE_MAX_PARAMETER_SIZE, 1024, kSizeU64, Answer::Constant},
    {CL_DEVICE_MAX_SAMPLERS, kMaxSamplers, kSizeU32, Answer::Constant},
    {CL_DEVICE_MEM_BASE_ADDR_ALIGN, 1024, kSizeU32, Answer::Constant},
    {CL_DEVICE_MIN_DATA_TYPE_ALIGN_SIZE, 128, kSizeU32, Answer::Constant},
    {CL_DEVICE_SINGLE_FP_CONFIG, kFloatConfig, kSizeU64, Answer::Constant},
    {CL_DEVICE_GLOBAL_MEM_CACHE_TYPE, CL_READ_WRITE_CACHE, kSizeU32, Answer::Constant},
    {CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE, 0, kSizeU32, Answer::Gpu},
    {CL_DEVICE_GLOBAL_MEM_CACHE_SIZE, 0, kSizeU64, Answer::Gpu},
    {CL_DEVICE_GLOBAL_MEM_SIZE, 0, kSizeU64, Answer::Gpu},
    {CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE, 0, kSizeU64, Answer::Gpu},
    {CL_DEVICE_MAX_CONSTANT_ARGS, 128, kSizeU32, Answer::Constant},
    {CL_DEVICE_LOCAL_MEM_TYPE, CL_GLOBAL, kSizeU32, Answer::Constant},
    {CL_DEVICE_LOCAL_MEM_SIZE, kLocalMemorySize, kSizeU64, Answer::Constant},
    {CL_DEVICE_ERROR_CORRECTION_SUPPORT, CL_FALSE, kSizeU32, Answer::Constant},
    {CL_DEVICE_PROFILING_TIMER_RESOLUTION, 1000, kSizeU64, Answer::Constant},
    {CL_DEVICE_ENDIAN_LITTLE, CL_TRUE, kSizeU32, Answer::Constant},
    {CL_DEVICE_AVAILABLE, CL_TRUE, kSizeU32, Answer::Constant},
    {CL_DEVICE_COMPILER_AVAILABLE, CL_TRUE, kSizeU32, Answer::Constant},
    {CL_DEVICE_EXECUTION_CAPABILITIES, CL_EXEC_KERNEL, kSizeU64, Answer::Constant},
    {CL_DEVICE_QUEUE_PROPERTIES, kQueueProperties, kSizeU64, Answer::Constant},
    {CL_DEVICE_NAME, 0, 0, Answer::Text},
    {CL_DEVICE_VENDOR, 0, 0, Answer::Text},
    {CL_DRIVER_VERSION, 0, 0, Answer::Text},
    {CL_DEVICE_PROFILE, 0, 0, Answer::Text},
    {CL_DEVICE_VERSION, 0, 0, Answer::Text},
    {CL_DEVICE_EXTENSIONS, 0, 0, Answer::Text},
    {CL_DEVICE_PLATFORM, 0, kSizeU64, Answer::Computed},
    {CL_DEVICE_DOUBLE_FP_CONFIG, kFloatConfig, kSizeU64, Answer::Computed},
    {CL_DEVICE_HALF_FP_CONFIG, kFloatConfig, kSizeU64, Answer::Computed},
    {CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF, 8, kSizeU32, Answer::Computed},
    {CL_DEVICE_HOST_UNIFIED_MEMORY, CL_TRUE, kSizeU32, Answer::Constant},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_CHAR, 4, kSizeU32, Answer::Constant},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_SHORT, 2, kSizeU32, Answer::Constant},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_INT, 1, kSizeU32, Answer::Constant},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_LONG, 1, kSizeU32, Answer::Constant},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_FLOAT, 1, kSizeU32, Answer::Constant},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE, 1, kSizeU32, Answer::Computed},
    {CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF, 2, kSizeU32, Answer::Computed},
    {CL_DEVICE_OPENCL_C_VERSION, 0, 0, Answer::Text},
    {CL_DEVICE_LINKER_AVAILABLE, CL_TRUE, kSizeU32, Answer::Constant},
    {CL_DEVICE_BUILT_IN_KERNELS, 0, 0, Answer::Text},
    {CL_DEVICE_IMAGE_MAX_BUFFER_SIZE, kImageExtent, kSizeU64, Answer::Constant},
    {CL_DEVICE_IMAGE_MAX_ARRAY_SIZE, 2048, kSizeU64, Answer::Constant},
    {CL_DEVICE_PARENT_DEVICE, 0, kSizeU64, Answer::Constant},
    {CL_DEVICE_PARTITION_MAX_SUB_DEVICES, 0, kSizeU32, Answer::Constant},
    {CL_DEVICE_PARTITION_PROPERTIES, 0, kSizeU64, Answer::Constant},
    {CL_DEVICE_PARTITION_AFFINITY_DOMAIN, 0, kSizeU64, Answer::Constant},
    {CL_DEVICE_PARTITION_TYPE, 0, kSizeU64, Answer::Constant},
    {CL_DEVICE_REFERENCE_COUNT, 1, kSizeU32, Answer::Constant},
    {CL_DEVICE_PREFERRED_INTEROP_USER_SYNC, CL_FALSE, kSizeU32, Answer::Constant},
    {CL_DEVICE_PRINTF_BUFFER_SIZE, kPrintfBufferSize, kSizeU64, Answer::Constant},
    {CL_DEVICE_IMAGE_PITCH_ALIGNMENT, 64, kSizeU32, Answer::Constant},
    {CL_DEVICE_IMAGE_BASE_ADDRESS_ALIGNMENT, 32, kSizeU32, Answer::Constant},
    {CL_DEVICE_MAX_READ_WRITE_IMAGE_ARGS, kMaxReadWriteImageArgs, kSizeU32, Answer::Constant},
    {CL_DEVICE_MAX_GLOBAL_VARIABLE_SIZE, kMaxGlobalVariableSize, kSizeU64, Answer::Constant},
    {CL_DEVICE_QUEUE_ON_DEVICE_PROPERTIES, kQueueProperties, kSizeU64, Answer::Constant},
    {CL_DEVICE_QUEUE_ON_DEVICE_PREFERRED_SIZE, kOnDeviceQueuePreferredSize, kSizeU32, Answer::Constant},
    {CL_DEVICE_QUEUE_ON_DEVICE_MAX_SIZE, kOnDeviceQueueMaxSize, kSizeU32, Answer::Constant},
    {CL_DEVICE_MAX_ON_DEVICE_QUEUES, 1, kSizeU32, Answer::Constant},
    {CL_DEVICE_MAX_ON_DEVICE_EVENTS, kMaxOnDeviceEvents, kSizeU32, Answer::Constant},
    {CL_DEVICE_SVM_CAPABILITIES, 0, kSizeU64, Answer::Gpu},
    {CL_DEVICE_GLOBAL_VARIABLE_PREFERRED_TOTAL_SIZE, 0, kSizeU64, Answer::Constant},
    {CL_DEVICE_MAX_PIPE_ARGS, 16, kSizeU32, Answer::Constant},
    {CL_DEVICE_PIPE_MAX_ACTIVE_RESERVATIONS, 1, kSizeU32, Answer::Constant},
    {CL_DEVICE_PIPE_MAX_PACKET_SIZE, 1024, kSizeU32, Answer::Constant},
    {CL_DEVICE_PREFERRED_PLATFORM_ATOMIC_ALIGNMENT, 0, kSizeU32, Answer::Constant},
    {CL_DEVICE_PREFERRED_GLOBAL_ATOMIC_ALIGNMENT, 0, kSizeU32, Answer::Constant},
    {CL_DEVICE_PREFERRED_LOCAL_ATOMIC_ALIGNMENT, 0, kSizeU32, Answer::Constant},
    {CL_DEVICE_IL_VERSION, 0, 0, Answer::Text},
    {CL_DEVICE_MAX_NUM_SUB_GROUPS, 0, kSizeU32, Answer::Gpu},
    {CL_DEVICE_SUB_GROUP_INDEPENDENT_FORWARD_PROGRESS, CL_TRUE, kSizeU32, Answer::Constant},
    {CL_DEVICE_NUMERIC_VERSION_KHR, kVersion2_1, kSizeU32, Answer::Constant},
    {CL_DEVICE_OPENCL_C_NUMERIC_VERSION_KHR, kVersion2_0, kSizeU32, Answer::Constant},
    {CL_DEVICE_EXTENSIONS_WITH_VERSION_KHR, 0, 0, Answer::Text},
    {CL_DEVICE_ILS_WITH_VERSION_KHR, 0, 0, Answer::Text},
    {CL_DEVICE_BUILT_IN_KERNELS_WITH_VERSION_KHR, 0, 0, Answer::Text},
    {CL_DEVICE_COMPUTE_UNITS_BITFIELD_OXU, 0, kSizeU64, Answer::Gpu},
};
// Adding or removing a row means changing this count on purpose. It does not notice a parameter
// listed twice; find_row would then return the earlier row.
static_assert(std::size(kInfoRows) == 100);

// A linear search by parameter, so the rows may stand in any order. The pointer refers to the
// constant table and stays valid for the life of the program; null means that the parameter is
// unknown.
const InfoRow* find_row(uint32_t parameter) {
  auto row = std::ranges::find(kInfoRows, parameter, &InfoRow::parameter);
  return row == std::end(kInfoRows) ? nullptr : &*row;
}

// The value of a row in its size: the little end of a 64-bit word.
qcl_status answer_value(const InfoRow& row, uint64_t value, size_t size, void* out, size_t* size_ret) {
  // Copies from the start of the word, so a 4-byte row gets the low half only on a little-endian
  // host. For example, 64 is stored as 40 00 00 00 00 00 00 00 and the first four bytes still read
  // as 64. The upper half of a larger value is dropped for such a row, and a row size above 8
  // would read past the word.
  return qcl_answer_bytes(&value, row.size, size, out, size_ret);
}

// Zero of the same size where the extension is missing.
uint64_t gated(const qcl_device& device, qcl_extension extension, uint64_t value) {
  // A missing extension is not an error here: the preferred double width is answered as 2 with
  // Fp64 and as 0 without it, through the same call.
  return device.has(extension) ? value : 0;
}

// Answers the rows whose value depends on the device's extensions or capabilities, or on the
// platform. A new Computed row needs a case here as well, or the query ends in QCL_INVALID_VALUE
// although qcl_device_info_is_supported reports the parameter as supported.
qcl_status answer_computed(const qcl_device& device, const InfoRow& row, size_t size, void* out, size_t* size_ret) {
  switch (row.parameter) {
    case CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE:
    case CL_DEVICE_DOUBLE_FP_CONFIG:
    case CL_DEVICE_NATIVE_VECTOR_WIDTH_DOUBLE:
      return answer_value(row, gated(device, qcl_extension::Fp64, row.value), size, out, size_ret);
    case CL_DEVICE_HALF_FP_CONFIG:
    case CL_DEVICE_PREFERRED_VECTOR_WIDTH_HALF:
    case CL_DEVICE_NATIVE_VECTOR_WIDTH_HALF:
      return answer_value(row, gated(device, qcl_extension::Fp16, row.value), size, out, size_ret);
    case CL_DEVICE_IMAGE_SUPPORT:
      return answer_value(row, device.capabilities & static_cast<uint32_t>(qcl_device_capability::ImageSupport), size,
                          out, size_ret);
    case CL_DEVICE_PLATFORM: {
      qcl_platform* platform = qcl_platform_get_default();
      // The caller expects a platform handle, not the internal object, so the pointer is converted
      // by qcl_handle_of first. Its bits then travel as an ordinary 8-byte value.
      return answer_value(row, reinterpret_cast<uintptr_t>(qcl_handle_of(platform)), size, out, size_ret);
    }
    default: return QCL_INVALID_VALUE;
  }
}

// Derives answers from the GPU's properties and from the qcl_device limit functions. The table
// value of these rows is not used, but the row size still decides how many bytes are written,
// except for the work-item sizes. As with Computed rows, a new Gpu row needs a case here.
qcl_status answer_gpu(const qcl_device& device, const InfoRow& row, size_t size, void* out, size_t* size_ret) {
  constexpr uint32_t kKilohertzPerMegahertz = 1000;
  constexpr uint32_t kLanesPerSubGroup = 8;
  // 4 GiB, written as a 64-bit shift because the result does not fit in 32 bits.
  constexpr uint64_t kAddressableMemory = uint64_t{1} << 32;
  const gpu::GpuProperties& gpu = device.gpu;
  // Found once up front because three answers build on it: the group size, the size in each
  // dimension and the number of subgroups.
  const uint64_t work_group_size = qcl_device_max_work_group_size(device);
  switch (row.parameter) {
    case CL_DEVICE_VENDOR_ID: return answer_value(row, gpu.gpu_id, size, out, size_ret);
    case CL_DEVICE_MAX_COMPUTE_UNITS:
      // The cores of the coherency group that the device runs on: the first.
      return answer_value(row, gpu.group_core_counts[0], size, out, size_ret);
    case CL_DEVICE_MAX_WORK_GROUP_SIZE: return answer_value(row, work_group_size, size, out, size_ret);
    case CL_DEVICE_MAX_WORK_ITEM_SIZES: {
      // Each dimension alone may be as large as a whole work-group. The three values take 24
      // bytes, more than the single word that answer_value copies from, so the array goes to
      // qcl_answer directly. Its size has to stay equal to the 3 * kSizeU64 in the row.
      const std::array<uint64_t, 3> sizes = {work_group_size, work_group_size, work_group_size};
      return qcl_answer(sizes, size, out, size_ret);
    }
    case CL_DEVICE_MAX_CLOCK_FREQUENCY:
      // Integer division rounds down: 849999 kHz is answered as 849 MHz.
      return answer_value(row, gpu.max_frequency_khz / kKilohertzPerMegahertz, size, out, size_ret);
    case CL_DEVICE_MAX_MEM_ALLOC_SIZE:
    case CL_DEVICE_MAX_CONSTANT_BUFFER_SIZE:
      // A constant buffer may be as large as any single allocation, so both parameters share one
      // limit.
      return answer_value(row, qcl_device_max_alloc_size(device), size, out, size_ret);
    case CL_DEVICE_GLOBAL_MEM_CACHELINE_SIZE:
      // The property is stored as a power of two: a value of 6 gives 1 << 6 = 64 bytes. The 64-bit
      // one keeps the shift in 64-bit arithmetic.
      return answer_value(row, uint64_t{1} << gpu.l2_line_size_log2, size, out, size_ret);
    case CL_DEVICE_GLOBAL_MEM_CACHE_SIZE:
      return answer_value(row, uint64_t{1} << gpu.l2_size_log2, size, out, size_ret);
    case CL_DEVICE_GLOBAL_MEM_SIZE:
      // Caps the answer at 4 GiB: 6 GiB available is answered as 4 GiB, while 3 GiB is passed on
      // unchanged. std::min needs both arguments to have the same type, so the constant has to
      // keep the type of available_memory_size.
      return answer_value(row, std::min(gpu.available_memory_size, kAddressableMemory), size, out, size_ret);
    case CL_DEVICE_SVM_CAPABILITIES: return answer_value(row, qcl_device_svm_capabilities(device), size, out, size_ret);
    case CL_DEVICE_MAX_NUM_SUB_GROUPS:
      // Rounds up, so that a last, partly filled subgroup is counted: 384 work-items give 391 / 8
      // = 48, and 20 give 27 / 8 = 3.
      return answer_value(row, (work_group_size + kLanesPerSubGroup - 1) / kLanesPerSubGroup, size, out, size_ret);
    case CL_DEVICE_COMPUTE_UNITS_BITFIELD_OXU: return answer_value(row, gpu.shader_present, size, out, size_ret);
    default: return QCL_INVALID_VALUE;
  }
}

// Answers whatever has no fixed size: strings by qcl_answer_string and version records by
// qcl_answer_bytes. The length comes from the data, not from the row. A new Text row needs a case
// here too.
qcl_status answer_text(const qcl_device& device, const InfoRow& row, size_t size, void* out, size_t* size_ret) {
  switch (row.parameter) {
    case CL_DEVICE_NAME: return qcl_answer_string(device.name, size, out, size_ret);
    case CL_DEVICE_VENDOR: return qcl_answer_string(kVendorName, size, out, size_ret);
    case CL_DRIVER_VERSION: return qcl_answer_string(kDriverVersion, size, out, size_ret);
    case CL_DEVICE_PROFILE: return qcl_answer_string("FULL_PROFILE", size, out, size_ret);
    case CL_DEVICE_VERSION:
      // The joined string is a temporary that lives until the call returns, so its characters can
      // be read during the call but must not be kept after it.
      return qcl_answer_string(std::string(kDeviceVersion) + cutils_build_version(), size, out, size_ret);
    case CL_DEVICE_OPENCL_C_VERSION:
      return qcl_answer_string(std::string(kOpenClCVersion) + cutils_build_version(), size, out, size_ret);
    case CL_DEVICE_EXTENSIONS: return qcl_answer_string(qcl_extension_string(device.extensions), size, out, size_ret);
    case CL_DEVICE_BUILT_IN_KERNELS: return qcl_answer_string("", size, out, size_ret);
    case CL_DEVICE_IL_VERSION: return qcl_answer_string(kIlVersion, size, out, size_ret);
    case CL_DEVICE_EXTENSIONS_WITH_VERSION_KHR: {
      const std::string records = qcl_extension_records(device.extensions);
      // Passed with an explicit length, because the zero padding in each record would end a C
      // string inside the first one.
      return qcl_answer_bytes(records.data(), records.size(), size, out, size_ret);
    }
    case CL_DEVICE_ILS_WITH_VERSION_KHR: {
      std::string records;
      append_record(records, kVersion1_0, "SPIR-V");
      return qcl_answer_bytes(records.data(), records.size(), size, out, size_ret);
    }
    // There are no built-in kernels, hence no records: a length of zero and no source pointer.
    case CL_DEVICE_BUILT_IN_KERNELS_WITH_VERSION_KHR: return qcl_answer_bytes(nullptr, 0, size, out, size_ret);
    default: return QCL_INVALID_VALUE;
  }
}

}  // namespace

// Lists the names of the set bits in table order, lowest bit first, separated by single spaces.
// Mask 0x240 has bits 6 and 9 set and gives "cl_khr_fp64 cl_khr_fp16". An empty mask gives an
// empty string.
std::string qcl_extension_string(uint64_t mask) {
  std::string text;
  // Bits at or above kExtensionCount have no row and are ignored.
  for (unsigned bit = 0; bit < kExtensionCount; ++bit) {
    // The shift binds tighter than the &, so this tests bit number `bit` of the mask.
    if (!(mask >> bit & 1)) continue;
    // The space goes before every name but the first, which leaves none at the end.
    if (!text.empty()) text += ' ';
    text += kExtensions[bit].name;
  }
  return text;
}

// Walks the mask in the same order as qcl_extension_string, so for equal masks the text and the
// records list the same extensions in the same sequence. The size of the result is the number of
// set bits with a row, times sizeof(NameVersion).
std::string qcl_extension_records(uint64_t mask) {
  std::string records;
  for (unsigned bit = 0; bit < kExtensionCount; ++bit) {
    if (mask >> bit & 1) append_record(records, kExtensions[bit].version, kExtensions[bit].name);
  }
  return records;
}

// Looks only at the parameter, not at a device. The double precision parameters count as supported
// even where Fp64 is missing, which fits qcl_device_get_info answering them with 0.
bool qcl_device_info_is_supported(uint32_t parameter) { return parameter >= kInfoBase && find_row(parameter); }

// Finds the row, then lets its Answer choose the function that produces the value. The size, value
// and size_ret arguments are handed on untouched, so the checks on the caller's buffer are left to
// the qcl_answer helpers.
qcl_status qcl_device_get_info(qcl_device& device, uint32_t parameter, size_t size, void* value, size_t* size_ret) {
  const InfoRow* row = find_row(parameter);
  // An unknown parameter is turned down before the output arguments are used.
  if (!row) return QCL_INVALID_VALUE;
  // With no default case, a compiler can warn when an Answer value is added without a branch here.
  switch (row->answer) {
    case Answer::Constant: return answer_value(*row, row->value, size, value, size_ret);
    case Answer::Computed: return answer_computed(device, *row, size, value, size_ret);
    case Answer::Gpu: return answer_gpu(device, *row, size, value, size_ret);
    case Answer::Text: return answer_text(device, *row, size, value, size_ret);
  }
  // Reached only if the row holds a value outside the enumeration.
  return QCL_INVALID_VALUE;
}

// Platform parameters have no rows in kInfoRows; this switch is their whole list. A new one is
// added here, and qcl_device_info_is_supported does not know about it.
qcl_status qcl_platform_get_info(qcl_platform& platform, uint32_t parameter, size_t size, void* value,
                                 size_t* size_ret) {
  // The extensions that every available device has.
  uint64_t extensions = kAllExtensions;
  // Without an available device the mask stays at kAllExtensions, so the platform then lists the
  // full table. With one, only the bits that the device also has remain.
  if (qcl_device* device = qcl_platform_available_device(platform)) extensions &= device->extensions;
  switch (parameter) {
    case CL_PLATFORM_PROFILE: return qcl_answer_string(platform.profile, size, value, size_ret);
    case CL_PLATFORM_VERSION: return qcl_answer_string(platform.version, size, value, size_ret);
    case CL_PLATFORM_NAME: return qcl_answer_string(platform.name, size, value, size_ret);
    case CL_PLATFORM_VENDOR:
    // Both parameters return the same string, so changing the platform's vendor text also changes
    // the ICD suffix.
    case CL_PLATFORM_ICD_SUFFIX_KHR: return qcl_answer_string(platform.vendor, size, value, size_ret);
    case CL_PLATFORM_EXTENSIONS: return qcl_answer_string(qcl_extension_string(extensions), size, value, size_ret);
    // Takes its size from the type of the field, unlike the device rows, which state theirs in the
    // table.
    case CL_PLATFORM_HOST_TIMER_RESOLUTION: return qcl_answer(platform.host_timer_resolution, size, value, size_ret);
    // Taken from the constant and not worked out from platform.version, so the number does not
    // follow a change to that text.
    case CL_PLATFORM_NUMERIC_VERSION_KHR: return qcl_answer(kVersion2_1, size, value, size_ret);
    case CL_PLATFORM_EXTENSIONS_WITH_VERSION_KHR: {
      // Uses the same reduced mask as CL_PLATFORM_EXTENSIONS, which keeps the two lists in
      // agreement.
      const std::string records = qcl_extension_records(extensions);
      return qcl_answer_bytes(records.data(), records.size(), size, value, size_ret);
    }
    default: return QCL_INVALID_VALUE;
  }
}

}  // namespace quor

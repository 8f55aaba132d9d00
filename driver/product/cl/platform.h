// The one platform and its one device, the GPU of the process's shared device-wide context.
//
// The platform lives from the library's load to its unload. The device is made on first need, under
// OSUP_MUTEX_OPENCL_DEVICE, and lives as long as the platform; its fields do not change after that.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "cl/object.h"
#include "cl/status.h"
#include "gpu/kernel/properties.h"

namespace quor {

struct qcl_context;
struct qcl_context_device_state;

// One bit a row of the extension table.
enum class qcl_extension : uint32_t {
  GlobalInt32BaseAtomics,
  GlobalInt32ExtendedAtomics,
  LocalInt32BaseAtomics,
  LocalInt32ExtendedAtomics,
  ByteAddressableStore,
  Image3dWrites,
  Fp64,
  Int64BaseAtomics,
  Int64ExtendedAtomics,
  Fp16,
  Icd,
  EglImage,
  Image2dFromBuffer,
  DepthImages,
  Subgroups,
  IlProgram,
  PriorityHints,
  CreateCommandQueue,
  SpirvNoIntegerWrapDecoration,
  ExtendedVersioning,
  CoreId,
  Printf,
  ThreadLimitHint,
  NonUniformWorkGroupSize,
  ImportMemory,
  ImportMemoryDmaBuf,
  ImportMemoryHost,
  ImportMemoryProtected,
  ImportMemoryAndroidHardwareBuffer,
  IntegerDotProductInt8,
  IntegerDotProductAccumulateInt8,
  IntegerDotProductAccumulateInt16,
  IntegerDotProductAccumulateSaturateInt8,
  JobSlotSelection,
};
inline constexpr unsigned kExtensionCount = 34;
inline constexpr uint64_t kAllExtensions = (uint64_t{1} << kExtensionCount) - 1;

constexpr uint64_t qcl_extension_bit(qcl_extension extension) {
  return uint64_t{1} << static_cast<unsigned>(extension);
}

// What the device offers: all but double precision, protected and hardware-buffer imports, the accumulating dot
// products and job slot selection.
inline constexpr uint64_t kDeviceExtensions = 0x27FFFFBF;

// What one launch may use: distinct images of each access, and distinct samplers, the kernel's own among them.
inline constexpr uint32_t kMaxReadImageArgs = 128;
inline constexpr uint32_t kMaxWriteImageArgs = 64;
inline constexpr uint32_t kMaxReadWriteImageArgs = 64;
inline constexpr uint32_t kMaxSamplers = 16;

// Bits of the device's capability word.
enum class qcl_device_capability : uint32_t {
  ImageSupport = 1 << 0,
  EglImageSharing = 1 << 2,
};

struct qcl_device : qcl_object_header {
  static constexpr qcl_object_tag kTag = qcl_object_tag::Device;

  uint32_t index = 0;  // In its context's arrays.
  uint64_t extensions = kDeviceExtensions;
  uint32_t capabilities = 0;
  uint64_t allocation_granule = 1;  // Bytes that every image row of a buffer is a multiple of.
  gpu::GpuProperties gpu{};
  std::string name;  // "lanner r1p0"

  bool has(qcl_extension extension) const { return extensions & qcl_extension_bit(extension); }
};

struct qcl_platform : qcl_object_header {
  static constexpr qcl_object_tag kTag = qcl_object_tag::Platform;

  std::string profile;
  std::string version;
  std::string name;
  std::string vendor;
  uint64_t host_timer_resolution = 1;  // Nanoseconds.
  std::atomic<qcl_device*> device{nullptr};
};

// The platform, whose device may not exist yet.
qcl_platform& qcl_platform_instance();
// The platform with its device made, or null when the device cannot be made.
qcl_platform* qcl_platform_get_default();
// QCL_OUT_OF_HOST_MEMORY when the device cannot be made.
qcl_status qcl_platform_ensure_device(qcl_platform& platform);
// The available device of the platform, or null.
qcl_device* qcl_platform_available_device(qcl_platform& platform);

// The platform of a handle: null is the platform itself. Null for a handle of anything else.
qcl_platform* qcl_platform_from_handle(const void* handle, bool& is_platform);

// 2 full coherency, 1 IO coherency, 0 none.
uint32_t qcl_device_coherency_level(const qcl_device& device);
// The bit length of the shader core mask.
uint32_t qcl_device_core_count(const qcl_device& device);
uint64_t qcl_device_svm_capabilities(const qcl_device& device);
// The largest single allocation, in bytes.
uint64_t qcl_device_max_alloc_size(const qcl_device& device);
// Work-items of a work group.
uint32_t qcl_device_max_work_group_size(const qcl_device& device);

// Answers a device query by the rules of clGetDeviceInfo; `parameter` is the API name.
qcl_status qcl_device_get_info(qcl_device& device, uint32_t parameter, size_t size, void* value, size_t* size_ret);
bool qcl_device_info_is_supported(uint32_t parameter);

// The platform's queries, by the same rules.
qcl_status qcl_platform_get_info(qcl_platform& platform, uint32_t parameter, size_t size, void* value,
                                 size_t* size_ret);

// The extensions of a mask as the API lists them: names joined by spaces, or records of a version and a 64-byte name.
std::string qcl_extension_string(uint64_t mask);
std::string qcl_extension_records(uint64_t mask);

// Nanoseconds of the host's monotonic raw clock, which both the device's and the host's timestamps follow: the GPU's
// clock samples are taken in it too.
uint64_t qcl_host_time_now();

}  // namespace quor

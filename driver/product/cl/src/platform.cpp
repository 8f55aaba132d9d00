/*
 * Holds the OpenCL platform and its single device, and derives the device's limits from the GPU's
 * properties. The platform is made on first use by qcl_platform_instance; the device follows in
 * qcl_platform_ensure_device, which opens the shared context to read the properties and may fail
 * and be tried again. qcl_platform_get_default runs both steps, whereas
 * qcl_platform_available_device just reads the pointer and gives null before the device exists.
 */
#include <bit>
#include <ctime>
#include <mutex>
#include <numeric>

#include "cctx/context.h"
#include "cl/image_formats.h"
#include "cl/platform.h"
#include "cobj/layout.h"
#include "cutils/build_info.h"
#include "cutils/cstr.h"
#include "gpu/products/products.h"
#include "osu/sync.h"

namespace quor {
namespace {

constexpr char kProfile[] = "FULL_PROFILE";
constexpr char kApiVersion[] = "OpenCL 2.1 ";

// The platform and the device come from the global allocator, and are never destroyed while the library is loaded.
void destroy_device(qcl_object_header& object) { delete static_cast<qcl_device*>(&object); }
void destroy_platform(qcl_object_header& object) {
  auto& platform = static_cast<qcl_platform&>(object);
  {
    StaticLock lock(OSUP_MUTEX_OPENCL_DEVICE);
    if (qcl_device* device = platform.device.exchange(nullptr)) qcl_release(device);
  }
  platform.~qcl_platform();
}
constexpr qcl_object_operations kDeviceOperations = {destroy_device};
constexpr qcl_object_operations kPlatformOperations = {destroy_platform};

qcl_platform* make_platform() {
  auto* platform = new qcl_platform;
  // Sets the count to 1, so it has to come before the store of 2 below.
  qcl_object_init(*platform, kPlatformOperations, qcl_object_tag::Platform);
  // One reference belongs to the library, the other keeps it until the library is unmapped.
  platform->references.store(2, std::memory_order_relaxed);
  platform->profile = kProfile;
  platform->version = std::string(kApiVersion) + cutils_build_version();
  platform->vendor = kVendorName;
  platform->name = std::string(kVendorName) + " Platform";
  return platform;
}

// The least common multiple of the bytes of a block of every format that 2D images can read: rows of images over
// buffers are multiples of it.
uint64_t allocation_granule() {
  uint64_t granule = 1;
  for (const qcl_image_format_row& row : qcl_image_format_table) {
    if (!row.allows(MemKind::Image2d, ImageAccess::ReadOnly)) continue;
    const uint64_t block_width = cobj_format_get_part_block(qcl_image_pixel_format(row), 0).width;
    // Blocks of 64 and 48 bytes would give lcm(64, 48) = 192, so the granule need not be a power
    // of two and users have to round by division.
    granule = std::lcm(granule, qcl_image_element_size({row.order, row.type}) * block_width);
  }
  return granule;
}

qcl_device* make_device() {
  // This reference lasts for the function alone; the device keeps its own copy of the GPU's
  // properties.
  RefPtr<cctx_context> context = cctx_open_shared();
  if (!context) return nullptr;
  auto* device = new (std::nothrow) qcl_device;
  if (!device) return nullptr;
  qcl_object_init(*device, kDeviceOperations, qcl_object_tag::Device);
  device->allocation_granule = allocation_granule();
  device->capabilities = static_cast<uint32_t>(qcl_device_capability::ImageSupport) |
                         static_cast<uint32_t>(qcl_device_capability::EglImageSharing);
  device->gpu = context->gpu_properties;
  constexpr size_t kNameSize = 32;
  char name[kNameSize];
  // The product that the compiler generates code for.
  const gpu::ProductRevision* product = gpu::find_product_revision(gpu::kDefaultGpuId);
  cutils_cstr_snprintf(name, sizeof name, "%s r%up%u", product->product_name, unsigned{device->gpu.major_revision},
                       unsigned{device->gpu.minor_revision});
  device->name = name;
  device->extensions = kDeviceExtensions;
  return device;
}

}  // namespace

qcl_platform& qcl_platform_instance() {
  static qcl_platform* platform = make_platform();
  return *platform;
}

qcl_status qcl_platform_ensure_device(qcl_platform& platform) {
  if (platform.device.load(std::memory_order_acquire)) return QCL_SUCCESS;
  StaticLock lock(OSUP_MUTEX_OPENCL_DEVICE);
  // Another thread may have made the device while this one waited for the lock. The lock orders
  // this load, so relaxed is enough; the release store below pairs with the acquire load above,
  // which runs without the lock.
  if (platform.device.load(std::memory_order_relaxed)) return QCL_SUCCESS;
  qcl_device* device = make_device();
  if (!device) return QCL_OUT_OF_HOST_MEMORY;
  platform.device.store(device, std::memory_order_release);
  return QCL_SUCCESS;
}

qcl_platform* qcl_platform_get_default() {
  qcl_platform& platform = qcl_platform_instance();
  return qcl_platform_ensure_device(platform) == QCL_SUCCESS ? &platform : nullptr;
}

qcl_device* qcl_platform_available_device(qcl_platform& platform) {
  // The device reports itself available whenever it exists.
  return platform.device.load(std::memory_order_acquire);
}

qcl_platform* qcl_platform_from_handle(const void* handle, bool& is_platform) {
  // Null stands for the one platform; a handle of another kind gives null with is_platform false.
  is_platform = !handle || qcl_cast<qcl_platform>(handle);
  return is_platform ? &qcl_platform_instance() : nullptr;
}

uint32_t qcl_device_coherency_level(const qcl_device& device) {
  switch (device.gpu.coherency_mode) {
    case gpu::CoherencyMode::Full: return 2;
    case gpu::CoherencyMode::Lite: return 1;
    default: return 0;
  }
}

uint32_t qcl_device_core_count(const qcl_device& device) { return std::bit_width(device.gpu.shader_present); }

uint64_t qcl_device_svm_capabilities(const qcl_device& device) {
  constexpr uint64_t kCoarseGrain = 1 << 0;
  constexpr uint64_t kFineGrainBuffer = 1 << 1;
  constexpr uint64_t kAtomics = 1 << 3;
  // Full coherency gives 1 | 2 | 8 = 11, other modes 1. Bit 2, fine-grained system memory, is
  // never reported.
  return device.gpu.coherency_mode == gpu::CoherencyMode::Full ? kCoarseGrain | kFineGrainBuffer | kAtomics
                                                               : kCoarseGrain;
}

uint64_t qcl_device_max_alloc_size(const qcl_device& device) {
  constexpr uint64_t kSmallestLimit = 128 << 20;
  constexpr uint64_t kSmallMemory = 0x20000003;
  constexpr uint64_t kAddressableMemory = uint64_t{1} << 32;
  const uint64_t memory = device.gpu.available_memory_size;
  // 0x20000003 / 4 rounds down to exactly 128 MiB, so the quarter taken beyond this bound never
  // falls below the smallest limit. 2 GiB give 512 MiB, and from 4 GiB on the answer stays at 1
  // GiB.
  if (memory <= kSmallMemory) return kSmallestLimit;
  return std::min(memory, kAddressableMemory) / 4;
}

uint32_t qcl_device_max_work_group_size(const qcl_device& device) { return device.gpu.max_barrier_size; }

uint64_t qcl_host_time_now() {
  // Zeroed, so that a failing clock_gettime yields 0 instead of stray stack contents.
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_RAW, &now);
  return static_cast<uint64_t>(now.tv_sec) * kNanosecondsPerSecond + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace quor

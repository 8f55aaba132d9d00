// What vkGetPhysicalDeviceProperties2 reports, with the structures that may be chained to it.
#include <algorithm>
#include <cstring>
#include <limits>

#include "cutils/build_info.h"
#include "cutils/cstr.h"
#include "vulkan/src/entry/instance_entries.h"
#include "vulkan/src/entry/physical_device_entries.h"
#include "vulkan/src/identity.h"
#include "vulkan/src/limits.h"
#include "vulkan/src/physical_device.h"
#include "vulkan/src/resources/format_table.h"

namespace quor::vulkan {
namespace {

// The largest 32-bit value, 4294967295, reported where this code sets no bound of its own:
// allocation counts, workgroup counts, the index of indexed draws and the multiview instance
// index.
constexpr uint32_t kUnlimited = std::numeric_limits<uint32_t>::max();

// The sample counts of the widest colour formats, and of the narrowest.
VkSampleCountFlags samples_of(VkFormat format) { return format_record_of(format_id_of(format)).sample_counts; }

// Reported for every device, whatever its features; the feature bits change the supported
// operations, not the size.
constexpr uint32_t kSubgroupSize = 8;
// The mask for devices with subgroup_ballot_and_vote; other devices report the basic bit alone.
// The shuffle operations are in neither case.
constexpr VkSubgroupFeatureFlags kAllSubgroupOperations =
    VK_SUBGROUP_FEATURE_BASIC_BIT | VK_SUBGROUP_FEATURE_VOTE_BIT | VK_SUBGROUP_FEATURE_ARITHMETIC_BIT |
    VK_SUBGROUP_FEATURE_BALLOT_BIT | VK_SUBGROUP_FEATURE_CLUSTERED_BIT | VK_SUBGROUP_FEATURE_QUAD_BIT;
// Far above what the per-set limits below allow together: 768 + 216 + 32 + 210 + 32 + 1536 + 126 +
// 8 = 2928, so those are reached first.
constexpr uint32_t kMaxPerSetDescriptors = 65536;
constexpr uint32_t kMaxMultiviewViews = 8;

// The per-stage and per-set descriptor limits, which the update-after-bind limits repeat.
constexpr uint32_t kStageSamplers = 128;
constexpr uint32_t kStageUniformBuffers = 36;
constexpr uint32_t kStageStorageBuffers = 35;
constexpr uint32_t kStageSampledImages = 256;
constexpr uint32_t kStageStorageImages = 21;
constexpr uint32_t kStageInputAttachments = 8;
// The sum of what Vulkan counts as stage resources: 36 + 35 + 256 + 21 + 8 = 356, plus the 8
// colour attachments of the fragment stage, gives 364. Samplers are not counted. A change to one
// of those limits has to be carried into this sum.
constexpr uint32_t kStageResources = 364;
// Six times the per-stage value, one share for each of the six graphics and compute stages: 6 *
// 128 = 768. Uniform buffers (6 * 36 = 216), storage buffers (210), sampled images (1536) and
// storage images (126) follow the same rule, so a per-stage value and its set value change
// together.
constexpr uint32_t kSetSamplers = 768;
constexpr uint32_t kSetUniformBuffers = 216;
constexpr uint32_t kSetDynamicUniformBuffers = 32;
constexpr uint32_t kSetStorageBuffers = 210;
constexpr uint32_t kSetDynamicStorageBuffers = 32;
constexpr uint32_t kSetSampledImages = 1536;
constexpr uint32_t kSetStorageImages = 126;
// Not multiplied by six, because input attachments can be read in the fragment stage alone; the
// set limit equals the stage limit.
constexpr uint32_t kSetInputAttachments = 8;

// Starts from a zeroed structure and fills it from constants and the format table. The device
// decides the compute workgroup limits and nothing else here, so two devices differ in those
// members alone.
VkPhysicalDeviceLimits limits_of(const physical_device& device) {
  // Looked up once and used for the framebuffer and sampled-image counts of colour, integer, depth
  // and stencil alike; no depth or stencil format is queried for them.
  const VkSampleCountFlags widest_format_samples = samples_of(VK_FORMAT_R32G32B32A32_SFLOAT);
  VkPhysicalDeviceLimits limits{};
  limits.maxImageDimension1D = kMaxImageDimension1D;
  limits.maxImageDimension2D = kMaxImageDimension2D;
  limits.maxImageDimension3D = kMaxImageDimension3D;
  // A cube face is a square 2D layer, so it shares the 2D bound.
  limits.maxImageDimensionCube = kMaxImageDimension2D;
  limits.maxImageArrayLayers = kMaxImageArrayLayers;
  limits.maxTexelBufferElements = 65536;
  limits.maxUniformBufferRange = 65536;
  limits.maxStorageBufferRange = 268435456;
  limits.maxPushConstantsSize = 256;
  limits.maxMemoryAllocationCount = kUnlimited;
  limits.maxSamplerAllocationCount = kUnlimited;
  // A linear and an optimally tiled resource in the same memory object may not share a block of
  // this size. A buffer that ends at byte 5000 pushes a following optimal image to offset 8192.
  limits.bufferImageGranularity = 4096;
  // Zero, like the empty sparseProperties in properties_of: sparse resources are not offered, and
  // the two have to agree.
  limits.sparseAddressSpaceSize = 0;
  limits.maxBoundDescriptorSets = 4;
  limits.maxPerStageDescriptorSamplers = kStageSamplers;
  limits.maxPerStageDescriptorUniformBuffers = kStageUniformBuffers;
  limits.maxPerStageDescriptorStorageBuffers = kStageStorageBuffers;
  limits.maxPerStageDescriptorSampledImages = kStageSampledImages;
  limits.maxPerStageDescriptorStorageImages = kStageStorageImages;
  limits.maxPerStageDescriptorInputAttachments = kStageInputAttachments;
  limits.maxPerStageResources = kStageResources;
  limits.maxDescriptorSetSamplers = kSetSamplers;
  limits.maxDescriptorSetUniformBuffers = kSetUniformBuffers;
  limits.maxDescriptorSetUniformBuffersDynamic = kSetDynamicUniformBuffers;
  limits.maxDescriptorSetStorageBuffers = kSetStorageBuffers;
  limits.maxDescriptorSetStorageBuffersDynamic = kSetDynamicStorageBuffers;
  limits.maxDescriptorSetSampledImages = kSetSampledImages;
  limits.maxDescriptorSetStorageImages = kSetStorageImages;
  limits.maxDescriptorSetInputAttachments = kSetInputAttachments;
  limits.maxVertexInputAttributes = 32;
  limits.maxVertexInputBindings = 32;
  // The last byte of the largest binding stride, 2048 - 1; raise it together with the stride.
  limits.maxVertexInputAttributeOffset = 2047;
  limits.maxVertexInputBindingStride = 2048;
  limits.maxVertexOutputComponents = 128;
  limits.maxTessellationGenerationLevel = 64;
  limits.maxTessellationPatchSize = 32;
  limits.maxTessellationControlPerVertexInputComponents = 128;
  limits.maxTessellationControlPerVertexOutputComponents = 128;
  limits.maxTessellationControlPerPatchOutputComponents = 120;
  limits.maxTessellationControlTotalOutputComponents = 4096;
  limits.maxTessellationEvaluationInputComponents = 128;
  limits.maxTessellationEvaluationOutputComponents = 128;
  limits.maxGeometryShaderInvocations = 32;
  limits.maxGeometryInputComponents = 64;
  limits.maxGeometryOutputComponents = 128;
  limits.maxGeometryOutputVertices = 256;
  // Shared by the vertices of one invocation: a shader that emits the full 256 vertices has 1024 /
  // 256 = 4 components left for each of them.
  limits.maxGeometryTotalOutputComponents = 1024;
  limits.maxFragmentInputComponents = 128;
  // Has to match maxColorAttachments below, and it is also the 8 inside kStageResources.
  limits.maxFragmentOutputAttachments = 8;
  limits.maxFragmentDualSrcAttachments = 0;
  // The colour attachments, storage buffers and storage images a fragment stage may write at once:
  // 8 + 35 + 21 = 64.
  limits.maxFragmentCombinedOutputResources = 64;
  limits.maxComputeSharedMemorySize = 32768;
  std::fill_n(limits.maxComputeWorkGroupCount, 3, kUnlimited);
  // The same value bounds the product and each axis. With a value of 256, a group of 256x1x1 fits,
  // while 256x2x1 passes the axis limits but has 512 invocations and is too large.
  limits.maxComputeWorkGroupInvocations = device.max_workgroup_size;
  std::fill_n(limits.maxComputeWorkGroupSize, 3, device.max_workgroup_size);
  limits.subPixelPrecisionBits = 8;
  limits.subTexelPrecisionBits = 8;
  limits.mipmapPrecisionBits = 8;
  limits.maxDrawIndexedIndexValue = kUnlimited;
  // One draw for each indirect command, the value that goes with no multi-draw support.
  limits.maxDrawIndirectCount = 1;
  limits.maxSamplerLodBias = 255.0f;
  limits.maxSamplerAnisotropy = 16.0f;
  limits.maxViewports = 1;
  limits.maxViewportDimensions[0] = 8192;
  limits.maxViewportDimensions[1] = 8192;
  // Derived from the viewport dimensions, as Vulkan defines the range: -2 * 8192 = -16384 and 2 *
  // 8192 - 1 = 16383. A change to maxViewportDimensions has to be repeated here.
  limits.viewportBoundsRange[0] = -16384.0f;
  limits.viewportBoundsRange[1] = 16383.0f;
  limits.viewportSubPixelBits = 0;
  limits.minMemoryMapAlignment = 64;
  limits.minTexelBufferOffsetAlignment = 256;
  // Uniform buffers bind at much finer steps than storage buffers: an offset of 128 is valid for a
  // uniform buffer but not for a storage buffer, which needs multiples of 256. Dynamic offsets
  // obey the same rule.
  limits.minUniformBufferOffsetAlignment = 16;
  limits.minStorageBufferOffsetAlignment = 256;
  limits.minTexelOffset = -8;
  limits.maxTexelOffset = 7;
  limits.minTexelGatherOffset = -8;
  limits.maxTexelGatherOffset = 7;
  limits.minInterpolationOffset = -0.5f;
  limits.maxInterpolationOffset = 0.5f;
  limits.subPixelInterpolationOffsetBits = 4;
  limits.maxFramebufferWidth = 8192;
  limits.maxFramebufferHeight = 8192;
  limits.maxFramebufferLayers = 256;
  limits.framebufferColorSampleCounts = widest_format_samples;
  limits.framebufferDepthSampleCounts = widest_format_samples;
  limits.framebufferStencilSampleCounts = widest_format_samples;
  // With no attachment there is no pixel storage to limit the count, so the value comes from the
  // narrow R8 format instead of the widest one.
  limits.framebufferNoAttachmentsSampleCounts = samples_of(VK_FORMAT_R8_UNORM);
  limits.maxColorAttachments = 8;
  limits.sampledImageColorSampleCounts = widest_format_samples;
  limits.sampledImageIntegerSampleCounts = widest_format_samples;
  limits.sampledImageDepthSampleCounts = widest_format_samples;
  limits.sampledImageStencilSampleCounts = widest_format_samples;
  limits.storageImageSampleCounts = VK_SAMPLE_COUNT_1_BIT;
  // One word has 32 mask bits, enough for any sample count up to 32.
  limits.maxSampleMaskWords = 1;
  // Timestamps are not promised on the graphics and compute queues, and the zero period below
  // gives a tick no length.
  limits.timestampComputeAndGraphics = VK_FALSE;
  limits.timestampPeriod = 0.0f;
  limits.maxClipDistances = 0;
  limits.maxCullDistances = 0;
  limits.maxCombinedClipAndCullDistances = 0;
  limits.discreteQueuePriorities = 2;
  limits.pointSizeRange[0] = 1.0f;
  limits.pointSizeRange[1] = 1024.0f;
  // The range holds the single width 1.0 and the granularity is zero, so wide lines are not
  // offered.
  limits.lineWidthRange[0] = 1.0f;
  limits.lineWidthRange[1] = 1.0f;
  // One sixteenth of a pixel: the size after 1.0 is 1.0625.
  limits.pointSizeGranularity = 0.0625f;
  limits.lineWidthGranularity = 0.0f;
  limits.strictLines = VK_TRUE;
  limits.standardSampleLocations = VK_TRUE;
  limits.optimalBufferCopyOffsetAlignment = 64;
  limits.optimalBufferCopyRowPitchAlignment = 64;
  // Flushes and invalidations of non-coherent memory work in blocks of this size: to flush from
  // byte 100, the application has to start at byte 64.
  limits.nonCoherentAtomSize = 64;
  return limits;
}

// Both entry points at the end of the file take the core properties from here, so the old and the
// new query cannot disagree.
VkPhysicalDeviceProperties properties_of(const physical_device& device) {
  VkPhysicalDeviceProperties properties{};
  properties.apiVersion = kApiVersion;
  properties.driverVersion = device.driver_version;
  properties.vendorID = kVulkanVendorId;
  properties.deviceID = device.gpu_id;
  properties.deviceType = VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU;
  // The length comes from the source, so the name has to fit into VK_MAX_PHYSICAL_DEVICE_NAME_SIZE
  // characters and the UUID below into VK_UUID_SIZE bytes. If a source is shorter, the rest stays
  // zero from the initialisation above.
  std::copy(device.device_name.begin(), device.device_name.end(), properties.deviceName);
  std::copy(device.pipeline_cache_uuid.begin(), device.pipeline_cache_uuid.end(), properties.pipelineCacheUUID);
  properties.limits = limits_of(device);
  properties.sparseProperties = {};
  return properties;
}

// The GPU id in little-endian order, then a one.
constexpr size_t kDeviceUuidMarker = sizeof(uint32_t);

// The values of every 1.1 property; the parts copy theirs from here.
VkPhysicalDeviceVulkan11Properties vulkan11_properties(const physical_device& device) {
  // sType and pNext stay zero here: this object serves as a source of values, and
  // fill_vulkan11_part sets both in the structure it writes.
  VkPhysicalDeviceVulkan11Properties p{};
  // Copies the id as it lies in memory. On a little-endian host the id 0x12345678 gives the bytes
  // 78 56 34 12, then 01 from the next line, then zeros to the end of the UUID.
  std::memcpy(p.deviceUUID, &device.gpu_id, sizeof device.gpu_id);
  p.deviceUUID[kDeviceUuidMarker] = 1;
  std::copy(device.driver_uuid.begin(), device.driver_uuid.end(), p.driverUUID);
  p.deviceNodeMask = 0;
  // Tells the application to ignore deviceLUID and deviceNodeMask; the LUID bytes are left zero.
  p.deviceLUIDValid = VK_FALSE;
  p.subgroupSize = kSubgroupSize;
  // The vertex, tessellation and geometry stages are absent, which agrees with
  // subgroupQuadOperationsInAllStages being false.
  p.subgroupSupportedStages = VK_SHADER_STAGE_FRAGMENT_BIT | VK_SHADER_STAGE_COMPUTE_BIT;
  p.subgroupSupportedOperations = device.has(gpu_feature::subgroup_ballot_and_vote)
                                      ? kAllSubgroupOperations
                                      : VkSubgroupFeatureFlags{VK_SUBGROUP_FEATURE_BASIC_BIT};
  p.subgroupQuadOperationsInAllStages = VK_FALSE;
  p.pointClippingBehavior = VK_POINT_CLIPPING_BEHAVIOR_USER_CLIP_PLANES_ONLY;
  p.maxMultiviewViewCount = kMaxMultiviewViews;
  p.maxMultiviewInstanceIndex = kUnlimited;
  p.protectedNoFault = VK_FALSE;
  p.maxPerSetDescriptors = kMaxPerSetDescriptors;
  // A single allocation may be as large as the whole first heap, so the device needs its memory
  // heaps set up before this is called.
  p.maxMemoryAllocationSize = device.memory_heaps[0].size;
  return p;
}

}  // namespace

// Overwrites the whole structure except its pNext, which makes it usable on a structure that is
// already linked into a chain as well as on a local one. It reads p.pNext first, so the caller has
// to have set that member, if only to null.
void fill_vulkan12_properties(const physical_device& device, VkPhysicalDeviceVulkan12Properties& p) {
  // Saved before the clearing below, which would otherwise cut off the rest of the chain.
  void* const next = p.pNext;
  p = {};
  p.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES;
  p.pNext = next;
  p.driverID = kVulkanDriverId;
  // The limit of one less than the array leaves room for the terminating zero; a longer name or
  // build version is cut.
  cutils_cstr_strncpy(p.driverName, VK_MAX_DRIVER_NAME_SIZE, device.device_name.data(), VK_MAX_DRIVER_NAME_SIZE - 1);
  cutils_cstr_strncpy(p.driverInfo, VK_MAX_DRIVER_INFO_SIZE, cutils_build_version(), VK_MAX_DRIVER_INFO_SIZE - 1);
  p.conformanceVersion = kConformanceVersion;
  // The 16-bit and 32-bit modes may be chosen separately, so a shader can preserve denormals in
  // one width and flush them in the other.
  p.denormBehaviorIndependence = VK_SHADER_FLOAT_CONTROLS_INDEPENDENCE_ALL;
  p.roundingModeIndependence = VK_SHADER_FLOAT_CONTROLS_INDEPENDENCE_ALL;
  // The 16-bit and 32-bit flags are listed one by one; the Float64 flags are left out and stay
  // VK_FALSE from the clearing above.
  for (VkBool32* flag :
       {&p.shaderSignedZeroInfNanPreserveFloat16, &p.shaderSignedZeroInfNanPreserveFloat32,
        &p.shaderDenormPreserveFloat16, &p.shaderDenormPreserveFloat32, &p.shaderDenormFlushToZeroFloat16,
        &p.shaderDenormFlushToZeroFloat32, &p.shaderRoundingModeRTEFloat16, &p.shaderRoundingModeRTEFloat32,
        &p.shaderRoundingModeRTZFloat16, &p.shaderRoundingModeRTZFloat32}) {
    *flag = VK_TRUE;
  }
  // No descriptors may be created in update-after-bind pools. The limits below still repeat the
  // ordinary ones, because Vulkan requires them to be no lower than those.
  p.maxUpdateAfterBindDescriptorsInAllPools = 0;
  p.maxPerStageDescriptorUpdateAfterBindSamplers = kStageSamplers;
  p.maxPerStageDescriptorUpdateAfterBindUniformBuffers = kStageUniformBuffers;
  p.maxPerStageDescriptorUpdateAfterBindStorageBuffers = kStageStorageBuffers;
  p.maxPerStageDescriptorUpdateAfterBindSampledImages = kStageSampledImages;
  p.maxPerStageDescriptorUpdateAfterBindStorageImages = kStageStorageImages;
  p.maxPerStageDescriptorUpdateAfterBindInputAttachments = kStageInputAttachments;
  p.maxPerStageUpdateAfterBindResources = kStageResources;
  p.maxDescriptorSetUpdateAfterBindSamplers = kSetSamplers;
  p.maxDescriptorSetUpdateAfterBindUniformBuffers = kSetUniformBuffers;
  p.maxDescriptorSetUpdateAfterBindUniformBuffersDynamic = kSetDynamicUniformBuffers;
  p.maxDescriptorSetUpdateAfterBindStorageBuffers = kSetStorageBuffers;
  p.maxDescriptorSetUpdateAfterBindStorageBuffersDynamic = kSetDynamicStorageBuffers;
  p.maxDescriptorSetUpdateAfterBindSampledImages = kSetSampledImages;
  p.maxDescriptorSetUpdateAfterBindStorageImages = kSetStorageImages;
  p.maxDescriptorSetUpdateAfterBindInputAttachments = kSetInputAttachments;
  // Sample zero is the one resolve mode offered. With both independence flags false, depth and
  // stencil have to be resolved with the same mode, and one cannot be resolved while the other
  // uses none.
  p.supportedDepthResolveModes = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
  p.supportedStencilResolveModes = VK_RESOLVE_MODE_SAMPLE_ZERO_BIT;
  p.independentResolveNone = VK_FALSE;
  p.independentResolve = VK_FALSE;
  // One device feature drives both flags, so filtering without component mapping is never reported
  // alone.
  const VkBool32 minmax = device.has(gpu_feature::sampler_filter_minmax) ? VK_TRUE : VK_FALSE;
  p.filterMinmaxSingleComponentFormats = minmax;
  p.filterMinmaxImageComponentMapping = minmax;
  // No bound on the gap between the current value of a timeline semaphore and a pending one.
  p.maxTimelineSemaphoreValueDifference = std::numeric_limits<uint64_t>::max();
  p.framebufferIntegerColorSampleCounts = samples_of(VK_FORMAT_R32G32B32A32_UINT);
}

namespace {

// Copies the listed members from the full structure into a part of it.
#define QUOR_VK_COPY(out, from, member) (out).member = (from).member

// Writes one link of the chain if it is the 1.1 structure or one of the older structures it
// gathers, and leaves other types untouched. The values come from v alone, so an application gets
// the same answer from the full structure and from a part.
void fill_vulkan11_part(VkBaseOutStructure* link, const VkPhysicalDeviceVulkan11Properties& v) {
  switch (link->sType) {
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES: {
      auto& out = *reinterpret_cast<VkPhysicalDeviceVulkan11Properties*>(link);
      // The assignment replaces the header as well, so the link to the next structure is kept
      // aside. The caller reads link->pNext after this returns and would stop early without it.
      void* const next = out.pNext;
      out = v;
      // Needed because v carries no sType of its own; seen_before also compares the sType of links
      // that are already filled.
      out.sType = VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES;
      out.pNext = next;
      return;
    }
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES: {
      auto& out = *reinterpret_cast<VkPhysicalDeviceIDProperties*>(link);
      // Members are copied singly in the parts, which leaves their sType and pNext as the
      // application set them.
      std::copy_n(v.deviceUUID, VK_UUID_SIZE, out.deviceUUID);
      std::copy_n(v.driverUUID, VK_UUID_SIZE, out.driverUUID);
      std::copy_n(v.deviceLUID, VK_LUID_SIZE, out.deviceLUID);
      QUOR_VK_COPY(out, v, deviceNodeMask);
      QUOR_VK_COPY(out, v, deviceLUIDValid);
      return;
    }
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SUBGROUP_PROPERTIES: {
      auto& out = *reinterpret_cast<VkPhysicalDeviceSubgroupProperties*>(link);
      QUOR_VK_COPY(out, v, subgroupSize);
      // The names differ from those in the 1.1 structure, where they carry the prefix subgroup, so
      // the copying macro does not fit.
      out.supportedStages = v.subgroupSupportedStages;
      out.supportedOperations = v.subgroupSupportedOperations;
      out.quadOperationsInAllStages = v.subgroupQuadOperationsInAllStages;
      return;
    }
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_POINT_CLIPPING_PROPERTIES:
      reinterpret_cast<VkPhysicalDevicePointClippingProperties*>(link)->pointClippingBehavior = v.pointClippingBehavior;
      return;
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_PROPERTIES: {
      auto& out = *reinterpret_cast<VkPhysicalDeviceMultiviewProperties*>(link);
      QUOR_VK_COPY(out, v, maxMultiviewViewCount);
      QUOR_VK_COPY(out, v, maxMultiviewInstanceIndex);
      return;
    }
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_PROPERTIES:
      reinterpret_cast<VkPhysicalDeviceProtectedMemoryProperties*>(link)->protectedNoFault = v.protectedNoFault;
      return;
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MAINTENANCE_3_PROPERTIES: {
      auto& out = *reinterpret_cast<VkPhysicalDeviceMaintenance3Properties*>(link);
      QUOR_VK_COPY(out, v, maxPerSetDescriptors);
      QUOR_VK_COPY(out, v, maxMemoryAllocationSize);
      return;
    }
    default: return;
  }
}

// The counterpart of fill_vulkan11_part for the 1.2 structure and its parts. The two switches
// share no type, so a link is written by one of them at most.
void fill_vulkan12_part(VkBaseOutStructure* link, const VkPhysicalDeviceVulkan12Properties& v) {
  switch (link->sType) {
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_PROPERTIES: {
      auto& out = *reinterpret_cast<VkPhysicalDeviceVulkan12Properties*>(link);
      void* const next = out.pNext;
      // v comes from fill_vulkan12_properties, which sets sType, so pNext is the one header member
      // to restore here.
      out = v;
      out.pNext = next;
      return;
    }
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DRIVER_PROPERTIES: {
      auto& out = *reinterpret_cast<VkPhysicalDeviceDriverProperties*>(link);
      QUOR_VK_COPY(out, v, driverID);
      // Copies the full arrays, including the zeros after the text, so nothing the application had
      // there remains.
      std::copy_n(v.driverName, VK_MAX_DRIVER_NAME_SIZE, out.driverName);
      std::copy_n(v.driverInfo, VK_MAX_DRIVER_INFO_SIZE, out.driverInfo);
      QUOR_VK_COPY(out, v, conformanceVersion);
      return;
    }
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FLOAT_CONTROLS_PROPERTIES: {
      auto& out = *reinterpret_cast<VkPhysicalDeviceFloatControlsProperties*>(link);
      // The float-controls members lie in the 1.2 structure in the same order, from denormBehaviorIndependence.
      constexpr size_t kFirst = offsetof(VkPhysicalDeviceVulkan12Properties, denormBehaviorIndependence);
      // One past the last member of the range: its offset plus its size. The range has two
      // independence values and fifteen flags, 17 members of 4 bytes or 68 bytes.
      constexpr size_t kEnd =
          offsetof(VkPhysicalDeviceVulkan12Properties, shaderRoundingModeRTZFloat64) + sizeof(VkBool32);
      // Checks that the two ranges have the same length. It does not check the order of the
      // members, on which the copy also relies.
      static_assert(kEnd - kFirst == offsetof(VkPhysicalDeviceFloatControlsProperties, shaderRoundingModeRTZFloat64) +
                                         sizeof(VkBool32) -
                                         offsetof(VkPhysicalDeviceFloatControlsProperties, denormBehaviorIndependence));
      // Starts at the first member after the header, so sType and pNext of the part are kept. The
      // Float64 flags inside the range arrive as VK_FALSE.
      std::memcpy(&out.denormBehaviorIndependence, &v.denormBehaviorIndependence, kEnd - kFirst);
      return;
    }
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_PROPERTIES: {
      auto& out = *reinterpret_cast<VkPhysicalDeviceDescriptorIndexingProperties*>(link);
      constexpr size_t kFirst = offsetof(VkPhysicalDeviceVulkan12Properties, maxUpdateAfterBindDescriptorsInAllPools);
      constexpr size_t kEnd =
          offsetof(VkPhysicalDeviceVulkan12Properties, maxDescriptorSetUpdateAfterBindInputAttachments) +
          sizeof(uint32_t);
      // The same length check as for the float controls: 23 members of 4 bytes, 92 bytes, on both
      // sides.
      static_assert(
          kEnd - kFirst ==
          offsetof(VkPhysicalDeviceDescriptorIndexingProperties, maxDescriptorSetUpdateAfterBindInputAttachments) +
              sizeof(uint32_t) -
              offsetof(VkPhysicalDeviceDescriptorIndexingProperties, maxUpdateAfterBindDescriptorsInAllPools));
      // The range also covers the non-uniform indexing, robust access and implicit-LOD flags,
      // which fill_vulkan12_properties does not set; they are copied as VK_FALSE.
      std::memcpy(&out.maxUpdateAfterBindDescriptorsInAllPools, &v.maxUpdateAfterBindDescriptorsInAllPools,
                  kEnd - kFirst);
      return;
    }
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DEPTH_STENCIL_RESOLVE_PROPERTIES: {
      auto& out = *reinterpret_cast<VkPhysicalDeviceDepthStencilResolveProperties*>(link);
      QUOR_VK_COPY(out, v, supportedDepthResolveModes);
      QUOR_VK_COPY(out, v, supportedStencilResolveModes);
      QUOR_VK_COPY(out, v, independentResolveNone);
      QUOR_VK_COPY(out, v, independentResolve);
      return;
    }
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_FILTER_MINMAX_PROPERTIES: {
      auto& out = *reinterpret_cast<VkPhysicalDeviceSamplerFilterMinmaxProperties*>(link);
      QUOR_VK_COPY(out, v, filterMinmaxSingleComponentFormats);
      QUOR_VK_COPY(out, v, filterMinmaxImageComponentMapping);
      return;
    }
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_PROPERTIES:
      reinterpret_cast<VkPhysicalDeviceTimelineSemaphoreProperties*>(link)->maxTimelineSemaphoreValueDifference =
          v.maxTimelineSemaphoreValueDifference;
      return;
    default: return;
  }
}

#undef QUOR_VK_COPY

// 256 MiB, the same as maxStorageBufferRange in limits_of.
constexpr uint32_t kTransformFeedbackBufferSize = 268435456;
constexpr uint32_t kTransformFeedbackDataSize = 512;
// The same 65536 bytes as maxUniformBufferRange in limits_of.
constexpr uint32_t kInlineBlockSize = 65536;
constexpr uint32_t kInlineBlocksPerStage = 4;
// Serves as both the smallest and the largest texel size, so a density map on a supporting device
// has texels of exactly 32x32 pixels.
constexpr VkExtent2D kDensityTexelSize{32, 32};

// Handles the extension structures that belong to neither the 1.1 nor the 1.2 set. The values are
// written straight into the link, with no shared source structure.
void fill_extension_part(const physical_device& device, VkBaseOutStructure* link) {
  switch (link->sType) {
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_PROPERTIES_EXT: {
      auto& out = *reinterpret_cast<VkPhysicalDeviceTransformFeedbackPropertiesEXT*>(link);
      // With a single stream there is nothing to select for rasterisation, hence the false
      // transformFeedbackRasterizationStreamSelect below.
      out.maxTransformFeedbackStreams = 1;
      out.maxTransformFeedbackBuffers = 4;
      out.maxTransformFeedbackBufferSize = kTransformFeedbackBufferSize;
      out.maxTransformFeedbackStreamDataSize = kTransformFeedbackDataSize;
      out.maxTransformFeedbackBufferDataSize = kTransformFeedbackDataSize;
      out.maxTransformFeedbackBufferDataStride = kTransformFeedbackDataSize;
      out.transformFeedbackQueries = VK_TRUE;
      out.transformFeedbackStreamsLinesTriangles = VK_TRUE;
      out.transformFeedbackRasterizationStreamSelect = VK_FALSE;
      out.transformFeedbackDraw = VK_TRUE;
      return;
    }
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INLINE_UNIFORM_BLOCK_PROPERTIES_EXT: {
      auto& out = *reinterpret_cast<VkPhysicalDeviceInlineUniformBlockPropertiesEXT*>(link);
      out.maxInlineUniformBlockSize = kInlineBlockSize;
      out.maxPerStageDescriptorInlineUniformBlocks = kInlineBlocksPerStage;
      // The update-after-bind counts repeat the ordinary ones, as they do for the other descriptor
      // types.
      out.maxPerStageDescriptorUpdateAfterBindInlineUniformBlocks = kInlineBlocksPerStage;
      out.maxDescriptorSetInlineUniformBlocks = kInlineBlocksPerStage;
      out.maxDescriptorSetUpdateAfterBindInlineUniformBlocks = kInlineBlocksPerStage;
      return;
    }
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_DENSITY_MAP_PROPERTIES_EXT: {
      auto& out = *reinterpret_cast<VkPhysicalDeviceFragmentDensityMapPropertiesEXT*>(link);
      // Without the feature the structure is still filled, with 0x0 texel sizes and a false flag,
      // so the application does not read leftover values.
      const bool has_maps = device.has(gpu_feature::fragment_density_map);
      out.minFragmentDensityTexelSize = has_maps ? kDensityTexelSize : VkExtent2D{};
      out.maxFragmentDensityTexelSize = has_maps ? kDensityTexelSize : VkExtent2D{};
      out.fragmentDensityInvocations = has_maps ? VK_TRUE : VK_FALSE;
      return;
    }
    case VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_PROPERTIES_EXT:
      reinterpret_cast<VkPhysicalDeviceLineRasterizationPropertiesEXT*>(link)->lineSubPixelPrecisionBits = 8;
      return;
    default: return;
  }
}

// Whether an earlier structure of the chain, from `first` up to `link`, has the same type.
bool seen_before(const VkBaseOutStructure* first, const VkBaseOutStructure* link) {
  // Stops at link itself, so the first structure of a chain compares with nothing and returns
  // false. link has to be reachable from first, or the walk runs off the end of the chain.
  for (; first != link; first = first->pNext) {
    if (first->sType == link->sType) return true;
  }
  return false;
}

}  // namespace

// Fills what is chained behind head, not head itself, whose own members belong to the caller. Each
// link is offered to the three fill functions in turn; a type none of them knows passes through
// unchanged.
void fill_properties2_chain(const physical_device& device, void* head) {
  const VkPhysicalDeviceVulkan11Properties v11 = vulkan11_properties(device);
  // Has to be initialised, because fill_vulkan12_properties reads pNext before it clears the
  // structure.
  VkPhysicalDeviceVulkan12Properties v12{};
  fill_vulkan12_properties(device, v12);
  // Null when nothing is chained; the loop then does not run.
  VkBaseOutStructure* first = static_cast<VkBaseOutStructure*>(head)->pNext;
  for (VkBaseOutStructure* link = first; link; link = link->pNext) {
    // The first structure of a type wins: in a chain of types A, B, A the last one is skipped and
    // keeps its contents. The scan restarts for each link, which is cheap for the short chains in
    // use.
    if (seen_before(first, link)) continue;
    fill_vulkan11_part(link, v11);
    fill_vulkan12_part(link, v12);
    fill_extension_part(device, link);
  }
}

// The older query, without a chain: it returns the core properties alone.
VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceProperties(VkPhysicalDevice physicalDevice,
                                                         VkPhysicalDeviceProperties* pProperties) {
  *pProperties = properties_of(*from_handle<physical_device>(physicalDevice));
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceProperties2(VkPhysicalDevice physicalDevice,
                                                          VkPhysicalDeviceProperties2* pProperties) {
  const physical_device& device = *from_handle<physical_device>(physicalDevice);
  // Assigns the nested member instead of the whole structure, so sType and the pNext needed by the
  // next call survive.
  pProperties->properties = properties_of(device);
  fill_properties2_chain(device, pProperties);
}

}  // namespace quor::vulkan

// What vkGetPhysicalDeviceFeatures2 reports, and the check of what vkCreateDevice asks for against it.
#include <array>
#include <cstring>
#include <span>

#include "vulkan/src/entry/physical_device_entries.h"
#include "vulkan/src/physical_device.h"

namespace quor::vulkan {
namespace {

// Gives exactly VK_TRUE or VK_FALSE, the two values that an application may expect in a VkBool32.
VkBool32 boolean(bool value) { return value ? VK_TRUE : VK_FALSE; }

// Every feature structure is its head and then booleans alone.
constexpr size_t kHeadSize = sizeof(VkBaseOutStructure);
// The caller vouches that the structure really has `size` bytes, which holds when the size comes
// from the table row matching its sType. On a 64-bit platform the head takes 16 bytes, so the 24
// bytes of the transform feedback structure give (24 - 16) / 4 = 2 booleans. The span is a view:
// writing to it changes the structure.
std::span<VkBool32> booleans_of(VkBaseOutStructure* structure, size_t size) {
  return {reinterpret_cast<VkBool32*>(reinterpret_cast<uint8_t*>(structure) + kHeadSize),
          (size - kHeadSize) / sizeof(VkBool32)};
}

// The one source for the 1.1 structure and for the smaller structures cut from it, so that they
// cannot disagree. What is not set stays false: multiview in geometry and tessellation shaders,
// and protected memory. As the same values serve the check in vkCreateDevice, setting a flag here
// also makes the driver accept it.
VkPhysicalDeviceVulkan11Features vulkan11_features() {
  VkPhysicalDeviceVulkan11Features f{};
  f.storageBuffer16BitAccess = VK_TRUE;
  f.uniformAndStorageBuffer16BitAccess = VK_TRUE;
  f.storagePushConstant16 = VK_TRUE;
  f.storageInputOutput16 = VK_TRUE;
  f.multiview = VK_TRUE;
  f.variablePointersStorageBuffer = VK_TRUE;
  f.variablePointers = VK_TRUE;
  f.samplerYcbcrConversion = VK_TRUE;
  f.shaderDrawParameters = VK_TRUE;
  return f;
}

// The 1.2 counterpart of vulkan11_features. It takes the device because one flag depends on the
// GPU.
VkPhysicalDeviceVulkan12Features vulkan12_features(const physical_device& device) {
  VkPhysicalDeviceVulkan12Features f{};
  // Flags missing from this list remain false from the initialisation above, for instance
  // drawIndirectCount, the 64-bit atomics and descriptorIndexing.
  for (VkBool32* flag : {&f.samplerMirrorClampToEdge,
                         &f.storageBuffer8BitAccess,
                         &f.uniformAndStorageBuffer8BitAccess,
                         &f.storagePushConstant8,
                         &f.shaderFloat16,
                         &f.shaderInt8,
                         &f.scalarBlockLayout,
                         &f.imagelessFramebuffer,
                         &f.uniformBufferStandardLayout,
                         &f.shaderSubgroupExtendedTypes,
                         &f.separateDepthStencilLayouts,
                         &f.hostQueryReset,
                         &f.timelineSemaphore,
                         &f.bufferDeviceAddress,
                         &f.vulkanMemoryModel,
                         &f.vulkanMemoryModelDeviceScope,
                         &f.vulkanMemoryModelAvailabilityVisibilityChains,
                         &f.shaderOutputViewportIndex,
                         &f.shaderOutputLayer,
                         &f.subgroupBroadcastDynamicId}) {
    *flag = VK_TRUE;
  }
  // The same bit gates the sampler filter minmax row in the extension table, so the flag and the
  // extension appear together.
  f.samplerFilterMinmax = boolean(device.has(gpu_feature::sampler_filter_minmax));
  return f;
}

// Fills a structure whose booleans are a run of the 1.1 or 1.2 structure's, from `first`.
template <typename Part, typename Whole>
void copy_run(VkBaseOutStructure* link, const Whole& whole, const VkBool32 Whole::*first) {
  // Relies on the layout of the Vulkan headers: the members of Part must follow each other in
  // Whole, in the same order, starting at `first`. Naming a wrong first member still compiles and
  // reports other features' values.
  auto& part = *reinterpret_cast<Part*>(link);
  const size_t count = (sizeof(Part) - kHeadSize) / sizeof(VkBool32);
  // Starting after the head leaves the sType and pNext of the caller's structure as they are.
  std::memcpy(reinterpret_cast<uint8_t*>(&part) + kHeadSize, &(whole.*first), count * sizeof(VkBool32));
}

// For a link that has the same type as the source. The copy covers the head too, and the source
// has a null pNext and no valid sType, so both are saved first and put back afterwards. Without
// that the chain would be cut here, and fill_features2_chain, which reads pNext after the fill,
// would miss the structures behind it.
template <typename Whole>
void copy_whole(VkBaseOutStructure* link, const Whole& whole) {
  void* const next = link->pNext;
  const VkStructureType type = link->sType;
  std::memcpy(link, &whole, sizeof(Whole));
  link->sType = type;
  link->pNext = static_cast<VkBaseOutStructure*>(next);
}

using Fill = void (*)(const physical_device&, VkBaseOutStructure*);

// Ties an sType to what is needed to handle the structure without knowing its C++ type. One row
// serves both directions: filling the application's structure for a query, and building a
// supported copy to compare a request with.
struct feature_structure {
  VkStructureType type;
  // Counts the head as well; booleans_of takes it off again.
  size_t size;
  // Must be given a structure of exactly this row's type, since the functions cast without
  // checking, and must leave its head intact.
  Fill fill;
};

// clang-format off
const feature_structure kFeatureStructures[] = {
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES, sizeof(VkPhysicalDeviceVulkan11Features),
     [](const physical_device&, VkBaseOutStructure* s) { copy_whole(s, vulkan11_features()); }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_16BIT_STORAGE_FEATURES, sizeof(VkPhysicalDevice16BitStorageFeatures),
     [](const physical_device&, VkBaseOutStructure* s) {
       // All four 16-bit flags are set in the source, so the whole structure reads true.
       copy_run<VkPhysicalDevice16BitStorageFeatures>(s, vulkan11_features(), &VkPhysicalDeviceVulkan11Features::storageBuffer16BitAccess);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_MULTIVIEW_FEATURES, sizeof(VkPhysicalDeviceMultiviewFeatures),
     [](const physical_device&, VkBaseOutStructure* s) {
       // The run starts with multiview itself, which is true; the geometry and tessellation
       // variants behind it are false.
       copy_run<VkPhysicalDeviceMultiviewFeatures>(s, vulkan11_features(), &VkPhysicalDeviceVulkan11Features::multiview);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VARIABLE_POINTERS_FEATURES, sizeof(VkPhysicalDeviceVariablePointersFeatures),
     [](const physical_device&, VkBaseOutStructure* s) {
       // On a 64-bit platform the part has 24 bytes, so (24 - 16) / 4 = 2 booleans are copied:
       // variablePointersStorageBuffer and variablePointers, both true.
       copy_run<VkPhysicalDeviceVariablePointersFeatures>(s, vulkan11_features(), &VkPhysicalDeviceVulkan11Features::variablePointersStorageBuffer);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROTECTED_MEMORY_FEATURES, sizeof(VkPhysicalDeviceProtectedMemoryFeatures),
     [](const physical_device&, VkBaseOutStructure* s) {
       // Reads false, as vulkan11_features never sets it; a device creation that asks for
       // protected memory is refused for that reason.
       copy_run<VkPhysicalDeviceProtectedMemoryFeatures>(s, vulkan11_features(), &VkPhysicalDeviceVulkan11Features::protectedMemory);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SAMPLER_YCBCR_CONVERSION_FEATURES, sizeof(VkPhysicalDeviceSamplerYcbcrConversionFeatures),
     [](const physical_device&, VkBaseOutStructure* s) {
       copy_run<VkPhysicalDeviceSamplerYcbcrConversionFeatures>(s, vulkan11_features(), &VkPhysicalDeviceVulkan11Features::samplerYcbcrConversion);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_DRAW_PARAMETERS_FEATURES, sizeof(VkPhysicalDeviceShaderDrawParametersFeatures),
     [](const physical_device&, VkBaseOutStructure* s) {
       copy_run<VkPhysicalDeviceShaderDrawParametersFeatures>(s, vulkan11_features(), &VkPhysicalDeviceVulkan11Features::shaderDrawParameters);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_2_FEATURES, sizeof(VkPhysicalDeviceVulkan12Features),
     [](const physical_device& d, VkBaseOutStructure* s) { copy_whole(s, vulkan12_features(d)); }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_8BIT_STORAGE_FEATURES, sizeof(VkPhysicalDevice8BitStorageFeatures),
     [](const physical_device& d, VkBaseOutStructure* s) {
       copy_run<VkPhysicalDevice8BitStorageFeatures>(s, vulkan12_features(d), &VkPhysicalDeviceVulkan12Features::storageBuffer8BitAccess);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_FLOAT16_INT8_FEATURES, sizeof(VkPhysicalDeviceShaderFloat16Int8Features),
     [](const physical_device& d, VkBaseOutStructure* s) {
       copy_run<VkPhysicalDeviceShaderFloat16Int8Features>(s, vulkan12_features(d), &VkPhysicalDeviceVulkan12Features::shaderFloat16);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_DESCRIPTOR_INDEXING_FEATURES, sizeof(VkPhysicalDeviceDescriptorIndexingFeatures),
     [](const physical_device& d, VkBaseOutStructure* s) {
       // The run begins behind descriptorIndexing, a summary flag that the separate structure does
       // not have. None of the flags in it is set by vulkan12_features, so they all read false.
       copy_run<VkPhysicalDeviceDescriptorIndexingFeatures>(s, vulkan12_features(d), &VkPhysicalDeviceVulkan12Features::shaderInputAttachmentArrayDynamicIndexing);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SCALAR_BLOCK_LAYOUT_FEATURES, sizeof(VkPhysicalDeviceScalarBlockLayoutFeatures),
     [](const physical_device& d, VkBaseOutStructure* s) {
       copy_run<VkPhysicalDeviceScalarBlockLayoutFeatures>(s, vulkan12_features(d), &VkPhysicalDeviceVulkan12Features::scalarBlockLayout);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGELESS_FRAMEBUFFER_FEATURES, sizeof(VkPhysicalDeviceImagelessFramebufferFeatures),
     [](const physical_device& d, VkBaseOutStructure* s) {
       copy_run<VkPhysicalDeviceImagelessFramebufferFeatures>(s, vulkan12_features(d), &VkPhysicalDeviceVulkan12Features::imagelessFramebuffer);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_UNIFORM_BUFFER_STANDARD_LAYOUT_FEATURES, sizeof(VkPhysicalDeviceUniformBufferStandardLayoutFeatures),
     [](const physical_device& d, VkBaseOutStructure* s) {
       copy_run<VkPhysicalDeviceUniformBufferStandardLayoutFeatures>(s, vulkan12_features(d), &VkPhysicalDeviceVulkan12Features::uniformBufferStandardLayout);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_SUBGROUP_EXTENDED_TYPES_FEATURES, sizeof(VkPhysicalDeviceShaderSubgroupExtendedTypesFeatures),
     [](const physical_device& d, VkBaseOutStructure* s) {
       copy_run<VkPhysicalDeviceShaderSubgroupExtendedTypesFeatures>(s, vulkan12_features(d), &VkPhysicalDeviceVulkan12Features::shaderSubgroupExtendedTypes);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SEPARATE_DEPTH_STENCIL_LAYOUTS_FEATURES, sizeof(VkPhysicalDeviceSeparateDepthStencilLayoutsFeatures),
     [](const physical_device& d, VkBaseOutStructure* s) {
       copy_run<VkPhysicalDeviceSeparateDepthStencilLayoutsFeatures>(s, vulkan12_features(d), &VkPhysicalDeviceVulkan12Features::separateDepthStencilLayouts);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_HOST_QUERY_RESET_FEATURES, sizeof(VkPhysicalDeviceHostQueryResetFeatures),
     [](const physical_device& d, VkBaseOutStructure* s) {
       copy_run<VkPhysicalDeviceHostQueryResetFeatures>(s, vulkan12_features(d), &VkPhysicalDeviceVulkan12Features::hostQueryReset);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TIMELINE_SEMAPHORE_FEATURES, sizeof(VkPhysicalDeviceTimelineSemaphoreFeatures),
     [](const physical_device& d, VkBaseOutStructure* s) {
       copy_run<VkPhysicalDeviceTimelineSemaphoreFeatures>(s, vulkan12_features(d), &VkPhysicalDeviceVulkan12Features::timelineSemaphore);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_BUFFER_DEVICE_ADDRESS_FEATURES, sizeof(VkPhysicalDeviceBufferDeviceAddressFeatures),
     [](const physical_device& d, VkBaseOutStructure* s) {
       // Only the first flag is true; capture with replay and use across several devices are not
       // offered.
       copy_run<VkPhysicalDeviceBufferDeviceAddressFeatures>(s, vulkan12_features(d), &VkPhysicalDeviceVulkan12Features::bufferDeviceAddress);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_MEMORY_MODEL_FEATURES, sizeof(VkPhysicalDeviceVulkanMemoryModelFeatures),
     [](const physical_device& d, VkBaseOutStructure* s) {
       copy_run<VkPhysicalDeviceVulkanMemoryModelFeatures>(s, vulkan12_features(d), &VkPhysicalDeviceVulkan12Features::vulkanMemoryModel);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_SHADER_ATOMIC_INT64_FEATURES, sizeof(VkPhysicalDeviceShaderAtomicInt64Features),
     [](const physical_device& d, VkBaseOutStructure* s) {
       // Neither buffer nor shared 64-bit atomics are set in the source, so both read false.
       copy_run<VkPhysicalDeviceShaderAtomicInt64Features>(s, vulkan12_features(d), &VkPhysicalDeviceVulkan12Features::shaderBufferInt64Atomics);
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TRANSFORM_FEEDBACK_FEATURES_EXT, sizeof(VkPhysicalDeviceTransformFeedbackFeaturesEXT),
     [](const physical_device&, VkBaseOutStructure* s) {
       auto& f = *reinterpret_cast<VkPhysicalDeviceTransformFeedbackFeaturesEXT*>(s);
       f.transformFeedback = VK_TRUE;
       f.geometryStreams = VK_FALSE;
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_TEXTURE_COMPRESSION_ASTC_HDR_FEATURES_EXT, sizeof(VkPhysicalDeviceTextureCompressionASTCHDRFeaturesEXT),
     [](const physical_device&, VkBaseOutStructure* s) {
       reinterpret_cast<VkPhysicalDeviceTextureCompressionASTCHDRFeaturesEXT*>(s)->textureCompressionASTC_HDR = VK_TRUE;
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ASTC_DECODE_FEATURES_EXT, sizeof(VkPhysicalDeviceASTCDecodeFeaturesEXT),
     [](const physical_device& d, VkBaseOutStructure* s) {
       // Follows the same GPU bit as the decode mode row of the extension table.
       reinterpret_cast<VkPhysicalDeviceASTCDecodeFeaturesEXT*>(s)->decodeModeSharedExponent = boolean(d.has(gpu_feature::astc_decode_mode));
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INLINE_UNIFORM_BLOCK_FEATURES_EXT, sizeof(VkPhysicalDeviceInlineUniformBlockFeaturesEXT),
     [](const physical_device&, VkBaseOutStructure* s) {
       auto& f = *reinterpret_cast<VkPhysicalDeviceInlineUniformBlockFeaturesEXT*>(s);
       f.inlineUniformBlock = VK_TRUE;
       // Inline blocks can be used, but not updated after the set has been bound.
       f.descriptorBindingInlineUniformBlockUpdateAfterBind = VK_FALSE;
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FRAGMENT_DENSITY_MAP_FEATURES_EXT, sizeof(VkPhysicalDeviceFragmentDensityMapFeaturesEXT),
     [](const physical_device& d, VkBaseOutStructure* s) {
       auto& f = *reinterpret_cast<VkPhysicalDeviceFragmentDensityMapFeaturesEXT*>(s);
       f.fragmentDensityMap = boolean(d.has(gpu_feature::fragment_density_map));
       // Copies the answer of the line above it, so static and dynamic density maps are offered
       // together or not at all.
       f.fragmentDensityMapDynamic = f.fragmentDensityMap;
       f.fragmentDensityMapNonSubsampledImages = VK_FALSE;
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_LINE_RASTERIZATION_FEATURES_EXT, sizeof(VkPhysicalDeviceLineRasterizationFeaturesEXT),
     [](const physical_device&, VkBaseOutStructure* s) {
       auto& f = *reinterpret_cast<VkPhysicalDeviceLineRasterizationFeaturesEXT*>(s);
       // Plain rectangular and Bresenham lines are offered; smooth lines and every stippled form
       // are not.
       f.rectangularLines = VK_TRUE;
       f.bresenhamLines = VK_TRUE;
       f.smoothLines = VK_FALSE;
       f.stippledRectangularLines = VK_FALSE;
       f.stippledBresenhamLines = VK_FALSE;
       f.stippledSmoothLines = VK_FALSE;
     }},
    {VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_INDEX_TYPE_UINT8_FEATURES_EXT, sizeof(VkPhysicalDeviceIndexTypeUint8FeaturesEXT),
     [](const physical_device&, VkBaseOutStructure* s) {
       reinterpret_cast<VkPhysicalDeviceIndexTypeUint8FeaturesEXT*>(s)->indexTypeUint8 = VK_TRUE;
     }},
};
// clang-format on

const feature_structure* structure_of(VkStructureType type) {
  // A type without a row gives null, which is no error for either caller: the query leaves such a
  // structure untouched, and the check passes over it.
  for (const feature_structure& structure : kFeatureStructures) {
    if (structure.type == type) return &structure;
  }
  return nullptr;
}

// Looks only at the links in front of `link`, which must be reachable from `first`, or the walk
// would run off the end. In a chain of types A, B, A the third link finds the first and gives
// true; the first link compares with nothing and gives false.
bool seen_before(const VkBaseOutStructure* first, const VkBaseOutStructure* link) {
  for (; first != link; first = first->pNext) {
    if (first->sType == link->sType) return true;
  }
  return false;
}

// Whether no boolean is asked for that is not supported.
bool within(std::span<const VkBool32> requested, std::span<const VkBool32> supported) {
  // The length comes from `requested`, so `supported` must be at least as long; the callers pass
  // two views of the same structure type. Any value other than zero counts as asked for.
  for (size_t index = 0; index < requested.size(); ++index) {
    if (requested[index] && !supported[index]) return false;
  }
  return true;
}

// The core structure has no sType or pNext: it is 55 booleans and nothing else, so 220 / 4 = 55.
constexpr size_t kCoreFeatureCount = sizeof(VkPhysicalDeviceFeatures) / sizeof(VkBool32);
// Unlike the other overload, it starts at the first byte, because there is no head to step over.
std::span<const VkBool32> booleans_of(const VkPhysicalDeviceFeatures& features) {
  return {reinterpret_cast<const VkBool32*>(&features), kCoreFeatureCount};
}

// The largest feature structure, for a supported copy of any of them.
constexpr size_t kLargestStructure = sizeof(VkPhysicalDeviceVulkan12Features);

}  // namespace

// Clears the structure first, so that a core feature not named in the list reads false, such as
// wideLines, shaderFloat64 and shaderInt64. The answer does not depend on the device.
void supported_features(const physical_device&, VkPhysicalDeviceFeatures& f) {
  f = {};
  // A name added here is both reported and accepted, because core_features_supported compares
  // requests with this same list.
  for (VkBool32* flag : {&f.robustBufferAccess,
                         &f.fullDrawIndexUint32,
                         &f.imageCubeArray,
                         &f.independentBlend,
                         &f.geometryShader,
                         &f.tessellationShader,
                         &f.sampleRateShading,
                         &f.drawIndirectFirstInstance,
                         &f.depthBiasClamp,
                         &f.largePoints,
                         &f.samplerAnisotropy,
                         &f.textureCompressionETC2,
                         &f.textureCompressionASTC_LDR,
                         &f.occlusionQueryPrecise,
                         &f.fragmentStoresAndAtomics,
                         &f.shaderImageGatherExtended,
                         &f.shaderStorageImageExtendedFormats,
                         &f.shaderStorageImageReadWithoutFormat,
                         &f.shaderStorageImageWriteWithoutFormat,
                         &f.shaderUniformBufferArrayDynamicIndexing,
                         &f.shaderSampledImageArrayDynamicIndexing,
                         &f.shaderStorageBufferArrayDynamicIndexing,
                         &f.shaderStorageImageArrayDynamicIndexing,
                         &f.shaderInt16}) {
    *flag = VK_TRUE;
  }
}

// Compares with a freshly built answer to the query, so vkCreateDevice accepts just what the query
// reports.
bool core_features_supported(const physical_device& device, const VkPhysicalDeviceFeatures& requested) {
  VkPhysicalDeviceFeatures supported;
  supported_features(device, supported);
  return within(booleans_of(requested), booleans_of(supported));
}

// Begins behind the head, whose own core features are filled by the caller.
void fill_features2_chain(const physical_device& device, void* head) {
  VkBaseOutStructure* first = static_cast<VkBaseOutStructure*>(head)->pNext;
  for (VkBaseOutStructure* link = first; link; link = link->pNext) {
    const feature_structure* structure = structure_of(link->sType);
    // Of several structures with the same sType only the first is filled. An unknown one has to be
    // left alone, because its size and members are not known here.
    if (!structure || seen_before(first, link)) continue;
    // Clears whatever the application left in the flags, so that a fill function may set just the
    // ones it supports and leave the rest false.
    for (VkBool32& flag : booleans_of(link, structure->size)) flag = VK_FALSE;
    structure->fill(device, link);
  }
}

// Unlike the fill, this checks repeated structures each time they occur, so an unsupported request
// cannot hide behind an earlier one. The first flag that is not supported ends the walk.
bool chained_features_supported(const physical_device& device, const void* head) {
  for (auto* link = static_cast<const VkBaseInStructure*>(head)->pNext; link; link = link->pNext) {
    // This one has no row in the table, since it wraps the core features, which have their own
    // comparison.
    if (link->sType == VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2) {
      if (!core_features_supported(device, reinterpret_cast<const VkPhysicalDeviceFeatures2*>(link)->features)) {
        return false;
      }
      continue;
    }
    const feature_structure* structure = structure_of(link->sType);
    // The chain of a device creation also carries structures that have nothing to do with
    // features, such as a device group's, so an unknown type must not make the creation fail.
    if (!structure) continue;
    // Scratch space for the supported copy, zeroed so that a flag no fill function sets counts as
    // unsupported. A new table row larger than the 1.2 structure would write past the end unless
    // kLargestStructure grows with it.
    alignas(VkBaseOutStructure) uint8_t supported[kLargestStructure] = {};
    auto* copy = reinterpret_cast<VkBaseOutStructure*>(supported);
    copy->sType = link->sType;
    structure->fill(device, copy);
    // The cast is there because booleans_of takes a mutable structure; the view is only read, and
    // the application's request stays as it was.
    auto* requested = const_cast<VkBaseOutStructure*>(reinterpret_cast<const VkBaseOutStructure*>(link));
    if (!within(booleans_of(requested, structure->size), booleans_of(copy, structure->size))) return false;
  }
  return true;
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFeatures(VkPhysicalDevice physicalDevice,
                                                       VkPhysicalDeviceFeatures* pFeatures) {
  supported_features(*from_handle<physical_device>(physicalDevice), *pFeatures);
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFeatures2(VkPhysicalDevice physicalDevice,
                                                        VkPhysicalDeviceFeatures2* pFeatures) {
  const physical_device& device = *from_handle<physical_device>(physicalDevice);
  // Writes the features member alone: sType and pNext must survive, as the chain is followed from
  // pNext next.
  supported_features(device, pFeatures->features);
  fill_features2_chain(device, pFeatures);
}

}  // namespace quor::vulkan

// The format and image-format queries, answered from the format table.
#include <algorithm>
#include <bit>

#include "vulkan/src/entry/format_entries.h"
#include "vulkan/src/limits.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/structure_chain.h"

namespace quor::vulkan {
namespace {

// Serves as an any-of mask: one of these features is enough for transient and input attachment
// usage, and limits_of needs one of them before it offers more than one sample.
constexpr VkFormatFeatureFlags kAttachmentFeatures = VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT |
                                                     VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT |
                                                     VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
// A query that carries even one of these flags is refused by image_format_properties.
constexpr VkImageCreateFlags kSparseFlags =
    VK_IMAGE_CREATE_SPARSE_BINDING_BIT | VK_IMAGE_CREATE_SPARSE_RESIDENCY_BIT | VK_IMAGE_CREATE_SPARSE_ALIASED_BIT;
// Tested as a whole: the mutable flag alone does not relax the usage check, since only both flags
// together send it to usage_met_by_views.
constexpr VkImageCreateFlags kViewReinterpretFlags =
    VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_EXTENDED_USAGE_BIT;
// This is 2^31 bytes, reported for images of every type and format, whatever their extent limits.
constexpr VkDeviceSize kMaxResourceSize = 2147483648;

bool is_ycbcr(format_id id) { return format_has_class(id, FormatClass::Ycbcr); }

// The features of an image of the format under a tiling that is linear or not.
VkFormatFeatureFlags image_features(format_id id, bool linear) {
  const format_features features = format_features_of(id);
  return linear ? features.linear : features.optimal;
}

// The features that one usage bit needs, any of them.
VkFormatFeatureFlags features_for(VkImageUsageFlagBits usage) {
  // The result is a set of alternatives. Storage usage, for example, passes with either the
  // storage image or the storage atomic feature, because callers only test for a nonzero overlap.
  switch (usage) {
    // Copies in both directions are judged by the sampled-image feature and not by the transfer
    // feature bits.
    case VK_IMAGE_USAGE_TRANSFER_SRC_BIT:
    case VK_IMAGE_USAGE_TRANSFER_DST_BIT:
    case VK_IMAGE_USAGE_SAMPLED_BIT: return VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT;
    case VK_IMAGE_USAGE_STORAGE_BIT:
      return VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT | VK_FORMAT_FEATURE_STORAGE_IMAGE_ATOMIC_BIT;
    case VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT:
      return VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT | VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BLEND_BIT;
    case VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT: return VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT;
    case VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT:
    case VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT: return kAttachmentFeatures;
    // No feature can overlap an empty mask, so a bit added to kCheckedUsages without a case here
    // would be refused for every format.
    default: return 0;
  }
}

// Both usage checks walk this list, so a new usage needs an entry here as well as a case in
// features_for.
constexpr VkImageUsageFlagBits kCheckedUsages[] = {
    VK_IMAGE_USAGE_TRANSFER_SRC_BIT,
    VK_IMAGE_USAGE_TRANSFER_DST_BIT,
    VK_IMAGE_USAGE_SAMPLED_BIT,
    VK_IMAGE_USAGE_STORAGE_BIT,
    VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT,
    VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT,
    VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT,
    VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT,
};

// Every listed usage bit must find a feature of its own. With only the sampled feature, sampled
// usage passes, but sampled plus colour attachment fails at the colour bit. An empty usage passes.
bool usage_met(VkFormatFeatureFlags features, VkImageUsageFlags usage) {
  for (VkImageUsageFlagBits bit : kCheckedUsages) {
    if ((usage & bit) && !(features & features_for(bit))) return false;
  }
  return true;
}

// With a mutable format and extended usage, each usage needs only one format that a view may take.
bool usage_met_by_views(format_id id, bool linear, VkImageCreateFlags flags, VkImageUsageFlags usage) {
  const bool block_views = flags & VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT;
  // Stays false if no listed usage bit was asked for, so an empty usage is refused on this path,
  // whereas usage_met accepts it.
  bool any = false;
  for (VkImageUsageFlagBits bit : kCheckedUsages) {
    if (!(usage & bit)) continue;
    any = true;
    bool met = false;
    // Format ids start at 1, as 0 stands for no format. The search starts again for each usage bit
    // and ends at the first match, so sampling may be met by one view format and storage by
    // another.
    for (format_id view = 1; view <= kLastFormatId && !met; ++view) {
      // A view format qualifies through ordinary view compatibility or, with the block texel view
      // flag, as an uncompressed format that can view the blocks of this one.
      const bool compatible =
          format_view_compatible(id, view) || (block_views && !format_has_class(view, FormatClass::BlockCompressed) &&
                                               format_block_view_compatible(id, view));
      // The view format's features are read for the image's own tiling, since a view cannot change
      // how the image is laid out.
      met = compatible && (image_features(view, linear) & features_for(bit));
    }
    if (!met) return false;
  }
  return any;
}

// Whether the tiling, with a modifier, lays the image out linearly. Only linear layouts have modifiers here: a
// compressed layout's modifier names nothing that the driver can make.
struct tiling_choice {
  // While this is false, linear carries no meaning, so callers test supported first.
  bool supported = true;
  bool linear = false;
};

// The modifier counts only under DRM modifier tiling. Linear and optimal tiling ignore it, so
// callers may pass any value with them.
tiling_choice choose_tiling(VkImageTiling tiling, uint64_t modifier) {
  if (tiling != VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT) return {true, tiling == VK_IMAGE_TILING_LINEAR};
  if (modifier == kDrmFormatModLinear) return {true, true};
  // The invalid modifier stands for no particular layout and is answered with the optimal
  // features.
  if (modifier == kDrmFormatModInvalid) return {true, false};
  return {false, false};
}

// Both entry points reduce their arguments to this. The modifier comes last with a default, so a
// query built from five values means one without a modifier.
struct image_query {
  format_id id = 0;
  VkImageType type = VK_IMAGE_TYPE_2D;
  VkImageTiling tiling = VK_IMAGE_TILING_OPTIMAL;
  VkImageUsageFlags usage = 0;
  VkImageCreateFlags flags = 0;
  uint64_t modifier = kDrmFormatModInvalid;
};

// A full chain of levels for the largest dimension.
constexpr uint32_t levels_for(uint32_t dimension) { return std::bit_width(dimension); }

// Assumes that image_format_properties has already accepted the query, since it refuses nothing
// itself. The features must be those of the same tiling that linear describes.
VkImageFormatProperties limits_of(const image_query& query, VkFormatFeatureFlags features, bool linear) {
  VkImageFormatProperties limits{};
  limits.maxResourceSize = kMaxResourceSize;
  switch (query.type) {
    case VK_IMAGE_TYPE_1D:
      limits.maxExtent = {kMaxImageDimension1D, 1, 1};
      // The bit width counts the halvings down to one texel: a dimension of 4096 would give 13
      // levels, from 4096 to 1.
      limits.maxMipLevels = levels_for(kMaxImageDimension1D);
      limits.maxArrayLayers = kMaxImageArrayLayers;
      break;
    case VK_IMAGE_TYPE_3D:
      limits.maxExtent = {kMaxImageDimension3D, kMaxImageDimension3D, kMaxImageDimension3D};
      limits.maxMipLevels = levels_for(kMaxImageDimension3D);
      // Vulkan has no arrays of 3D images, so the layer limit is always one.
      limits.maxArrayLayers = 1;
      break;
    default:
      limits.maxExtent = {kMaxImageDimension2D, kMaxImageDimension2D, 1};
      // A YCbCr image has one level and one layer.
      limits.maxMipLevels = is_ycbcr(query.id) ? 1 : levels_for(kMaxImageDimension2D);
      limits.maxArrayLayers = is_ycbcr(query.id) ? 1 : kMaxImageArrayLayers;
      break;
  }
  // All of these must hold for more than one sample. An optimal 2D colour attachment gets the
  // sample counts of its format record, but the same image with storage usage or the cube flag
  // gets one sample only.
  const bool multisampled = !linear && query.type == VK_IMAGE_TYPE_2D && (features & kAttachmentFeatures) &&
                            !(query.flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) &&
                            !(query.usage & VK_IMAGE_USAGE_STORAGE_BIT);
  limits.sampleCounts =
      multisampled ? format_record_of(query.id).sample_counts : VkSampleCountFlags{VK_SAMPLE_COUNT_1_BIT};
  return limits;
}

// The steps that both forms of the query share.
VkResult image_format_properties(const image_query& query, VkImageFormatProperties& out) {
  // Cleared before the first check, so each refusal below leaves zeroed limits behind.
  out = {};
  // Id 0 has to be turned away before the lookups below, which take the id of a real format.
  if (query.id == 0 || (query.flags & kSparseFlags)) return VK_ERROR_FORMAT_NOT_SUPPORTED;
  const tiling_choice tiling = choose_tiling(query.tiling, query.modifier);
  if (!tiling.supported) return VK_ERROR_FORMAT_NOT_SUPPORTED;
  const VkFormatFeatureFlags features = image_features(query.id, tiling.linear);
  // The value compared here is the one that fill_modifiers reports as the plane count. Above 1,
  // only 2D images are accepted, and any flag outside the allowed set, such as the cube flag, is
  // refused.
  if (format_aspect_class(query.id) > 1) {
    VkImageCreateFlags allowed = VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT | VK_IMAGE_CREATE_PROTECTED_BIT;
    // Disjoint planes depend on the tiling, because the feature is read from the set chosen for
    // linear or optimal above.
    if (features & VK_FORMAT_FEATURE_DISJOINT_BIT) allowed |= VK_IMAGE_CREATE_DISJOINT_BIT;
    if (query.type != VK_IMAGE_TYPE_2D || (query.flags & ~allowed)) return VK_ERROR_FORMAT_NOT_SUPPORTED;
  }
  // Takes the tiling and modifier as they were asked, not the choice made above, because the
  // function also serves callers outside this file and makes the choice itself.
  if (!image_usage_supported(query.id, query.tiling, query.flags, query.usage, query.modifier)) {
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  }
  // Transient attachments are offered for optimal layouts only, even if the format has linear
  // attachment features.
  if ((query.usage & VK_IMAGE_USAGE_TRANSIENT_ATTACHMENT_BIT) && tiling.linear) return VK_ERROR_FORMAT_NOT_SUPPORTED;
  if ((query.flags & VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT) && query.type != VK_IMAGE_TYPE_2D) {
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  }
  // Reached only when every check has passed, so nonzero limits always go with success from this
  // function.
  out = limits_of(query, features, tiling.linear);
  return VK_SUCCESS;
}

// An imported dma-buf: a 2D image of a modifier, of one level.
VkResult dma_buf_image_format_properties(const VkPhysicalDeviceImageFormatInfo2& info, const image_query& query,
                                         VkImageFormatProperties2& out) {
  // Narrower than the flags that image_format_properties takes: a mutable format, for example,
  // passes there and is refused here.
  constexpr VkImageCreateFlags kAllowed = VK_IMAGE_CREATE_DISJOINT_BIT | VK_IMAGE_CREATE_PROTECTED_BIT;
  if (info.tiling != VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT || info.type != VK_IMAGE_TYPE_2D ||
      (info.flags & ~kAllowed)) {
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  }
  // The caller may leave this structure out, and then only the level limit below is changed.
  auto* external = find_in_chain<VkExternalImageFormatProperties>(static_cast<void*>(&out),
                                                                  VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES);
  const auto* modifier_info = find_in_chain<VkPhysicalDeviceImageDrmFormatModifierInfoEXT>(
      &info, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT);
  if (external && modifier_info) {
    // Asked with optimal tiling, for which choose_tiling ignores the modifier, so a modifier other
    // than linear is judged by the optimal features.
    if (modifier_info->drmFormatModifier != kDrmFormatModLinear &&
        !image_usage_supported(query.id, VK_IMAGE_TILING_OPTIMAL, info.flags, query.usage,
                               modifier_info->drmFormatModifier)) {
      return VK_ERROR_FORMAT_NOT_SUPPORTED;
    }
    VkExternalMemoryProperties& memory = external->externalMemoryProperties;
    // Memory can be imported but not exported, which is also why exportFromImportedHandleTypes is
    // zero below.
    memory.externalMemoryFeatures = VK_EXTERNAL_MEMORY_FEATURE_IMPORTABLE_BIT;
    // Formats with a value above 1 here must have an allocation of their own when imported.
    if (format_aspect_class(query.id) > 1)
      memory.externalMemoryFeatures |= VK_EXTERNAL_MEMORY_FEATURE_DEDICATED_ONLY_BIT;
    memory.exportFromImportedHandleTypes = 0;
    memory.compatibleHandleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT;
  }
  // Overrides the full chain of levels that limits_of has already written, so it must come after
  // image_format_properties.
  out.imageFormatProperties.maxMipLevels = 1;
  return VK_SUCCESS;
}

// The linear modifier, for formats that may be laid out linearly. No compressed layout has a modifier.
void fill_modifiers(format_id id, VkDrmFormatModifierPropertiesListEXT& list) {
  const VkFormatFeatureFlags linear = format_record_of(id).linear_features;
  const uint32_t available = linear ? 1 : 0;
  // Follows Vulkan's two-call pattern: without an array only the count is returned, and the caller
  // comes back with storage of that size.
  if (!list.pDrmFormatModifierProperties) {
    list.drmFormatModifierCount = available;
    return;
  }
  // An array with no room must not be written to, and its count already says zero.
  if (list.drmFormatModifierCount == 0) return;
  // The count changes from the capacity to the number written. A capacity of 5 comes back as 1 for
  // a format with linear features and as 0 for one without.
  list.drmFormatModifierCount = 0;
  if (!linear) return;
  list.pDrmFormatModifierProperties[0] = {kDrmFormatModLinear, format_aspect_class(id), linear};
  list.drmFormatModifierCount = 1;
}

}  // namespace

bool image_usage_supported(format_id id, VkImageTiling tiling, VkImageCreateFlags flags, VkImageUsageFlags usage,
                           uint64_t modifier) {
  // Viewing blocks as texels makes sense only for a block-compressed format, and only if views may
  // change the format, so the flag is refused without both.
  if ((flags & VK_IMAGE_CREATE_BLOCK_TEXEL_VIEW_COMPATIBLE_BIT) &&
      (!format_has_class(id, FormatClass::BlockCompressed) || !(flags & VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT))) {
    return false;
  }
  const tiling_choice choice = choose_tiling(tiling, modifier);
  if (!choice.supported) return false;
  // With both flags the features of the image's own format no longer decide alone: any compatible
  // view format may supply a usage.
  if ((flags & kViewReinterpretFlags) == kViewReinterpretFlags) {
    return usage_met_by_views(id, choice.linear, flags, usage);
  }
  return usage_met(image_features(id, choice.linear), usage);
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFormatProperties(VkPhysicalDevice, VkFormat format,
                                                               VkFormatProperties* pFormatProperties) {
  const format_features features = format_features_of(format_id_of(format));
  *pFormatProperties = {features.linear, features.optimal, features.buffer};
}

VKAPI_ATTR void VKAPI_CALL vkGetPhysicalDeviceFormatProperties2(VkPhysicalDevice physicalDevice, VkFormat format,
                                                                VkFormatProperties2* pFormatProperties) {
  vkGetPhysicalDeviceFormatProperties(physicalDevice, format, &pFormatProperties->formatProperties);
  // The modifier list is filled only if the caller chained it, and the basic properties are
  // written either way.
  if (auto* list = find_in_chain<VkDrmFormatModifierPropertiesListEXT>(
          static_cast<void*>(pFormatProperties), VK_STRUCTURE_TYPE_DRM_FORMAT_MODIFIER_PROPERTIES_LIST_EXT)) {
    fill_modifiers(format_id_of(format), *list);
  }
}

VKAPI_ATTR VkResult VKAPI_CALL vkGetPhysicalDeviceImageFormatProperties(
    VkPhysicalDevice, VkFormat format, VkImageType type, VkImageTiling tiling, VkImageUsageFlags usage,
    VkImageCreateFlags flags, VkImageFormatProperties* pImageFormatProperties) {
  // This form of the query has no field for a modifier, so modifier tiling cannot be answered. The
  // output is cleared here because image_format_properties is not reached.
  if (tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT) {
    *pImageFormatProperties = {};
    return VK_ERROR_FORMAT_NOT_SUPPORTED;
  }
  return image_format_properties({format_id_of(format), type, tiling, usage, flags}, *pImageFormatProperties);
}

VKAPI_ATTR VkResult VKAPI_CALL
vkGetPhysicalDeviceImageFormatProperties2(VkPhysicalDevice, const VkPhysicalDeviceImageFormatInfo2* pImageFormatInfo,
                                          VkImageFormatProperties2* pImageFormatProperties) {
  const VkPhysicalDeviceImageFormatInfo2& info = *pImageFormatInfo;
  image_query query{format_id_of(info.format), info.type, info.tiling, info.usage, info.flags};
  if (const auto* stencil =
          find_in_chain<VkImageStencilUsageCreateInfo>(&info, VK_STRUCTURE_TYPE_IMAGE_STENCIL_USAGE_CREATE_INFO)) {
    // One query has to cover both aspects, so the image must support the union: depth-stencil
    // attachment usage with a stencil usage of sampled needs both features.
    query.usage |= stencil->stencilUsage;
  }
  const auto* modifier = find_in_chain<VkPhysicalDeviceImageDrmFormatModifierInfoEXT>(
      &info, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_DRM_FORMAT_MODIFIER_INFO_EXT);
  const auto* external = find_in_chain<VkPhysicalDeviceExternalImageFormatInfo>(
      &info, VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO);
  if (info.tiling == VK_IMAGE_TILING_DRM_FORMAT_MODIFIER_EXT) {
    // Without the modifier there is nothing to answer, and the properties stay as they are.
    if (!modifier) return VK_ERROR_FORMAT_NOT_SUPPORTED;
    query.modifier = modifier->drmFormatModifier;
    // Modifier 0 is linear only for what may come from a dma-buf.
    const bool from_dma_buf = !external || (external->handleType & VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT);
    // A linear modifier asked for with some other handle type becomes the invalid modifier, so
    // choose_tiling answers with optimal features instead of linear ones.
    if (query.modifier == kDrmFormatModLinear && !from_dma_buf) query.modifier = kDrmFormatModInvalid;
  }
  VkResult result = image_format_properties(query, pImageFormatProperties->imageFormatProperties);
  if (result != VK_SUCCESS) return result;
  if (auto* ycbcr = find_in_chain<VkSamplerYcbcrConversionImageFormatProperties>(
          static_cast<void*>(pImageFormatProperties),
          VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_IMAGE_FORMAT_PROPERTIES);
      ycbcr && is_ycbcr(query.id)) {
    // Written only for YCbCr formats; for others the chained structure is left untouched.
    ycbcr->combinedImageSamplerDescriptorCount = 1;
  }
  // A handle type of zero means no external memory, so the ordinary answer stands.
  if (!external || external->handleType == 0) return VK_SUCCESS;
  // Dma-buf must be the only bit here, while the test for the linear modifier above merely needs
  // it among the bits.
  if (external->handleType != VK_EXTERNAL_MEMORY_HANDLE_TYPE_DMA_BUF_BIT_EXT) return VK_ERROR_FORMAT_NOT_SUPPORTED;
  return dma_buf_image_format_properties(info, query, *pImageFormatProperties);
}

}  // namespace quor::vulkan

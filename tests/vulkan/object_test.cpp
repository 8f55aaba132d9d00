// The objects of a device made, queried, used and destroyed through the loader, under the validation layer, for every
// format that the device reports: the layer must find nothing to say.
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace quor::test {
namespace {

// The environment of the test program disables every layer; this test wants the validation layer alone.
class LayerEnvironment {
 public:
  // The value is copied into a string before the unset, because the pointer that getenv gives may
  // not outlive a change to the environment. Both variables must be in place before
  // vkCreateInstance, which is when the loader reads them.
  LayerEnvironment() {
    if (const char* value = std::getenv(kDisable)) disabled_ = value;
    unsetenv(kDisable);
    setenv(kLayers, "VK_LAYER_KHRONOS_validation", 1);
  }
  // The disabling variable comes back only if it was set before; otherwise it stays unset, as the
  // constructor found it.
  ~LayerEnvironment() {
    unsetenv(kLayers);
    if (disabled_) setenv(kDisable, disabled_->c_str(), 1);
  }

 private:
  static constexpr const char* kDisable = "VK_LOADER_LAYERS_DISABLE";
  static constexpr const char* kLayers = "VK_INSTANCE_LAYERS";
  // Empty when the variable was not set at all, which is kept apart from a variable set to an
  // empty string.
  std::optional<std::string> disabled_;
};

// The messenger hands back its pUserData as the last argument, here the fixture's vector. A
// message without text is stored as an empty string, so it still makes the vector non-empty and
// fails the test. Returning VK_FALSE lets the call that raised the message go on as it would
// without the layer.
VKAPI_ATTR VkBool32 VKAPI_CALL collect(VkDebugUtilsMessageSeverityFlagBitsEXT, VkDebugUtilsMessageTypeFlagsEXT,
                                       const VkDebugUtilsMessengerCallbackDataEXT* data, void* messages) {
  static_cast<std::vector<std::string>*>(messages)->push_back(data->pMessage ? data->pMessage : "");
  return VK_FALSE;
}

// A format together with what the device said of it; format_rows makes one only where at least one
// of the three feature masks is non-zero.
struct FormatRow {
  VkFormat format;
  VkFormatProperties properties;
};

// Each test gets a fresh instance, device and message list. The environment member is built with
// the fixture, before SetUp makes the instance, and is destroyed after TearDown has destroyed it.
// A test fails in TearDown if messages still holds anything by then.
class ObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Information and verbose messages are left out, since any message that arrives counts as a
    // failure.
    messenger_info.messageSeverity =
        VK_DEBUG_UTILS_MESSAGE_SEVERITY_WARNING_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    // The loader's own general messages say only that it adds the layer.
    messenger_info.messageType =
        VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT | VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messenger_info.pfnUserCallback = collect;
    // The address of a member, so the vector must outlive the instance: TearDown destroys the
    // messenger and the instance while the fixture still stands.
    messenger_info.pUserData = &messages;
    VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    // VkPhysicalDeviceVulkan11Features, used below, came into the core with 1.2 in spite of its
    // name, so a lower version here would make its use a misuse.
    application.apiVersion = VK_API_VERSION_1_2;
    const char* extensions[] = {VK_EXT_DEBUG_UTILS_EXTENSION_NAME};
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO, &messenger_info};
    info.pApplicationInfo = &application;
    info.enabledExtensionCount = 1;
    info.ppEnabledExtensionNames = extensions;
    // A failed assertion leaves SetUp at once; the test body is then skipped but TearDown still
    // runs, which is why the handles start as null and are checked there.
    ASSERT_EQ(vkCreateInstance(&info, nullptr, &instance), VK_SUCCESS);
    // The chained messenger hears only the instance's creation and destruction; this one hears the rest.
    auto create_messenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
        vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
    ASSERT_NE(create_messenger, nullptr);
    ASSERT_EQ(create_messenger(instance, &messenger_info, nullptr, &messenger), VK_SUCCESS);
    // Room for one device. If the loader finds more, the call returns VK_INCOMPLETE and the
    // assertion fails, so the tests do not pick silently among several.
    uint32_t count = 1;
    ASSERT_EQ(vkEnumeratePhysicalDevices(instance, &count, &physical_device), VK_SUCCESS);

    // The feature is asked for first and then enabled just as reported, since vkCreateDevice
    // refuses a feature that the device lacks. The enabled structure is a second, zeroed one, so
    // that no other 1.1 feature is switched on by the way.
    VkPhysicalDeviceVulkan11Features features11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
    VkPhysicalDeviceFeatures2 features{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, &features11};
    vkGetPhysicalDeviceFeatures2(physical_device, &features);
    ycbcr = features11.samplerYcbcrConversion;
    VkPhysicalDeviceVulkan11Features enabled11{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_FEATURES};
    enabled11.samplerYcbcrConversion = ycbcr;
    float priority = 1.0f;
    // The family index stays 0, so the device has one queue of the first family; the command pool
    // made later names the same family.
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, &enabled11};
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue;
    ASSERT_EQ(vkCreateDevice(physical_device, &device_info, nullptr, &device), VK_SUCCESS);
    // Kept for memory_type, which searches it on each allocation.
    vkGetPhysicalDeviceMemoryProperties(physical_device, &memory_properties);
  }
  // Children go before parents: buffers, device, messenger, instance. The messages are judged
  // last, after the instance is gone, so that what the layer says about objects left alive at
  // destruction is counted too.
  void TearDown() override {
    // The list is filled only through make_buffer, which needs a device, so it is empty when SetUp
    // failed early. Each buffer goes before the memory it is bound to.
    for (auto [buffer, memory] : buffers) {
      vkDestroyBuffer(device, buffer, nullptr);
      vkFreeMemory(device, memory, nullptr);
    }
    if (device) vkDestroyDevice(device, nullptr);
    if (messenger) {
      // An extension function has to be fetched from the instance, so this must happen while the
      // instance is still alive.
      reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
          vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"))(instance, messenger, nullptr);
    }
    if (instance) vkDestroyInstance(instance, nullptr);
    // The texts are joined so that one failure shows everything the layer said, one message to a
    // line.
    std::string all;
    for (const std::string& message : messages) all += message + "\n";
    EXPECT_TRUE(messages.empty()) << all;
  }

  // Asks the device about each value of two unbroken runs of the enumeration, 1 to 184 and
  // 1000156000 to 1000156033, both ends included. A format without any feature for optimal images,
  // linear images or buffers is dropped, so callers meet usable formats only.
  std::vector<FormatRow> format_rows() const {
    std::vector<FormatRow> rows;
    const auto add_range = [&](uint32_t first, uint32_t last) {
      for (uint32_t value = first; value <= last; ++value) {
        FormatRow row{VkFormat(value), {}};
        vkGetPhysicalDeviceFormatProperties(physical_device, row.format, &row.properties);
        if (row.properties.optimalTilingFeatures || row.properties.linearTilingFeatures ||
            row.properties.bufferFeatures)
          rows.push_back(row);
      }
    };
    // The run starts at 1, which leaves out VK_FORMAT_UNDEFINED, whose value is 0.
    add_range(VK_FORMAT_R4G4_UNORM_PACK8, VK_FORMAT_ASTC_12x12_SRGB_BLOCK);
    add_range(VK_FORMAT_G8B8G8R8_422_UNORM, VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM);
    return rows;
  }

  // Gives the lowest index that the resource allows and that has every wanted flag. With bits
  // 0b110, index 0 is passed over whatever its flags are, and index 1 is taken if it has them. The
  // comparison with wanted, not with zero, matters when several flags are asked for together.
  // UINT32_MAX means that no type fits.
  uint32_t memory_type(uint32_t bits, VkMemoryPropertyFlags wanted) const {
    for (uint32_t index = 0; index < memory_properties.memoryTypeCount; ++index) {
      if ((bits & (1u << index)) && (memory_properties.memoryTypes[index].propertyFlags & wanted) == wanted)
        return index;
    }
    return UINT32_MAX;
  }

  // Makes an allocation of just the required size for one resource, which is then bound at offset
  // 0. The caller owns the memory: make_buffer leaves it to TearDown, while the image loop frees
  // it itself.
  VkDeviceMemory allocate(const VkMemoryRequirements& requirements) {
    VkMemoryAllocateInfo info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    info.allocationSize = requirements.size;
    info.memoryTypeIndex = memory_type(requirements.memoryTypeBits, VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT);
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // An EXPECT, because the fatal ASSERT forms of GoogleTest work only in functions that return
    // void. On failure the caller gets the null handle.
    EXPECT_EQ(vkAllocateMemory(device, &info, nullptr, &memory), VK_SUCCESS);
    return memory;
  }

  // A buffer of 64 KiB, bound to memory of its own; both go with the test.
  VkBuffer make_buffer(VkBufferUsageFlags usage) {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    // Large enough for each range taken from these buffers: 4096 bytes for a texel view and 256
    // for the uniform descriptor.
    info.size = 65536;
    info.usage = usage;
    VkBuffer buffer = VK_NULL_HANDLE;
    EXPECT_EQ(vkCreateBuffer(device, &info, nullptr, &buffer), VK_SUCCESS);
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device, buffer, &requirements);
    VkDeviceMemory memory = allocate(requirements);
    // Offset 0 meets any alignment the buffer may require.
    EXPECT_EQ(vkBindBufferMemory(device, buffer, memory, 0), VK_SUCCESS);
    // From here TearDown owns both handles, so a test must not destroy the buffer itself.
    buffers.push_back({buffer, memory});
    return buffer;
  }

  LayerEnvironment environment;
  std::vector<std::pair<VkBuffer, VkDeviceMemory>> buffers;
  std::vector<std::string> messages;
  VkDebugUtilsMessengerCreateInfoEXT messenger_info{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
  VkInstance instance = VK_NULL_HANDLE;
  VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory_properties{};
  bool ycbcr = false;
};

// A format with both depth and stencil yields depth alone, because a view written to a descriptor
// may name only one of the two. Multi-planar formats fall to the default: their views take the
// colour aspect, which a conversion then reads as a whole.
VkImageAspectFlags sampled_aspect(VkFormat format) {
  switch (format) {
    case VK_FORMAT_S8_UINT: return VK_IMAGE_ASPECT_STENCIL_BIT;
    case VK_FORMAT_D16_UNORM:
    case VK_FORMAT_X8_D24_UNORM_PACK32:
    case VK_FORMAT_D32_SFLOAT:
    case VK_FORMAT_D16_UNORM_S8_UINT:
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT: return VK_IMAGE_ASPECT_DEPTH_BIT;
    default: return VK_IMAGE_ASPECT_COLOR_BIT;
  }
}

// Compares enumeration values, and covers exactly the second run that format_rows scans. Each
// format of that run therefore takes the conversion path, or is skipped when the device lacks the
// feature.
bool needs_conversion(VkFormat format) {
  return format >= VK_FORMAT_G8B8G8R8_422_UNORM && format <= VK_FORMAT_G16_B16_R16_3PLANE_444_UNORM;
}

// The usage that a format's optimal features admit, of those an image here is given.
VkImageUsageFlags usage_of(VkFormatFeatureFlags features) {
  // Each feature bit adds its own usage bit and unknown features add nothing, so sampled plus
  // transfer destination gives just those two usages. No match gives 0, which the test takes as a
  // reason to skip the image.
  VkImageUsageFlags usage = 0;
  if (features & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT) usage |= VK_IMAGE_USAGE_SAMPLED_BIT;
  if (features & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) usage |= VK_IMAGE_USAGE_STORAGE_BIT;
  if (features & VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT) usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
  if (features & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
  if (features & VK_FORMAT_FEATURE_TRANSFER_DST_BIT) usage |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
  return usage;
}

// One descriptor set serves the whole run: each view is made, written into its binding and
// destroyed before the next takes its place. An ASSERT that fails midway leaves objects alive, so
// leak messages from the layer may follow it in TearDown.
TEST_F(ObjectTest, EveryObjectOfEveryFormatRaisesNoMessage) {
  // The descriptor set that each view and buffer view is written into.
  const VkDescriptorSetLayoutBinding bindings[] = {
      {0, VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {1, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {2, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {3, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
      {4, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, VK_SHADER_STAGE_FRAGMENT_BIT, nullptr},
  };
  // The binding numbers are repeated as plain numbers in the writes below: 0 and 1 for images, 2
  // and 3 for texel buffers, 4 for the uniform buffer. A change here must be made there too.
  VkDescriptorSetLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
  layout_info.bindingCount = uint32_t(std::size(bindings));
  layout_info.pBindings = bindings;
  VkDescriptorSetLayout layout;
  ASSERT_EQ(vkCreateDescriptorSetLayout(device, &layout_info, nullptr, &layout), VK_SUCCESS);
  // One descriptor of each type, exactly what the single set uses.
  const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1},
                                        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1},
                                        {VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1},
                                        {VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER, 1},
                                        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
  VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
  // Needed by the vkFreeDescriptorSets call at the end; without the flag, freeing a single set is
  // a misuse.
  pool_info.flags = VK_DESCRIPTOR_POOL_CREATE_FREE_DESCRIPTOR_SET_BIT;
  pool_info.maxSets = 1;
  pool_info.poolSizeCount = uint32_t(std::size(sizes));
  pool_info.pPoolSizes = sizes;
  VkDescriptorPool pool;
  ASSERT_EQ(vkCreateDescriptorPool(device, &pool_info, nullptr, &pool), VK_SUCCESS);
  VkDescriptorSetAllocateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO, nullptr, pool, 1, &layout};
  VkDescriptorSet set;
  ASSERT_EQ(vkAllocateDescriptorSets(device, &set_info, &set), VK_SUCCESS);

  // A buffer for the uniform binding, and one for each kind of texel view: a view's format must serve every texel
  // use of its buffer.
  VkBuffer uniform_buffer = make_buffer(VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
  VkBuffer uniform_texels = make_buffer(VK_BUFFER_USAGE_UNIFORM_TEXEL_BUFFER_BIT);
  VkBuffer storage_texels = make_buffer(VK_BUFFER_USAGE_STORAGE_TEXEL_BUFFER_BIT);
  VkDescriptorBufferInfo uniform{uniform_buffer, 0, 256};
  VkWriteDescriptorSet uniform_write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set,     4, 0, 1,
                                     VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER,      nullptr, &uniform};
  // Written once, as no format changes it. No command buffer ever uses the set, so it can be
  // updated again at any time without waiting.
  vkUpdateDescriptorSets(device, 1, &uniform_write, 0, nullptr);

  // Counted so that the test cannot pass merely because the loops skipped everything.
  unsigned images = 0, texel_views = 0;
  for (const FormatRow& row : format_rows()) {
    // Puts the number of the format into each failure reported inside the loop.
    SCOPED_TRACE(row.format);
    // A format with both features goes round twice, with a view of a different buffer and a
    // different binding each time.
    for (auto [flag, type] :
         {std::pair{VK_FORMAT_FEATURE_UNIFORM_TEXEL_BUFFER_BIT, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER},
          std::pair{VK_FORMAT_FEATURE_STORAGE_TEXEL_BUFFER_BIT, VK_DESCRIPTOR_TYPE_STORAGE_TEXEL_BUFFER}}) {
      if (!(row.properties.bufferFeatures & flag)) continue;
      const bool uniform_view = type == VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER;
      // The view covers the first 4096 bytes: 1024 texels of a 4-byte format, or 4096 of a 1-byte
      // one, which is still below the 65536 elements that every device must allow.
      VkBufferViewCreateInfo view_info{VK_STRUCTURE_TYPE_BUFFER_VIEW_CREATE_INFO,
                                       nullptr,
                                       0,
                                       uniform_view ? uniform_texels : storage_texels,
                                       row.format,
                                       0,
                                       4096};
      VkBufferView view;
      ASSERT_EQ(vkCreateBufferView(device, &view_info, nullptr, &view), VK_SUCCESS);
      VkWriteDescriptorSet write{
          VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, uniform_view ? 2u : 3u, 0, 1, type};
      // Set by name because the initializer stops at the type; the image and buffer pointers stay
      // null, and this type of descriptor does not read them.
      write.pTexelBufferView = &view;
      vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
      // The set may keep a descriptor of a destroyed view as long as nothing reads it before it is
      // overwritten.
      vkDestroyBufferView(device, view, nullptr);
      ++texel_views;
    }

    // Each tiling is judged by its own feature mask, so a format may give two images, one or none.
    for (VkImageTiling tiling : {VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_TILING_LINEAR}) {
      const VkImageUsageFlags usage = usage_of(tiling == VK_IMAGE_TILING_OPTIMAL ? row.properties.optimalTilingFeatures
                                                                                 : row.properties.linearTilingFeatures);
      // The view made below is written as a sampled image, so that usage is required. The test
      // also drops formats that serve buffers alone, whose usage of 0 would be invalid for an
      // image.
      if (!(usage & VK_IMAGE_USAGE_SAMPLED_BIT)) continue;
      VkImageFormatProperties limits;
      // The feature bits speak for each usage by itself; this call tells whether the whole
      // combination works, and gives the limits that cap the levels and layers.
      if (vkGetPhysicalDeviceImageFormatProperties(physical_device, row.format, VK_IMAGE_TYPE_2D, tiling, usage, 0,
                                                   &limits) != VK_SUCCESS)
        continue;
      // Without the feature no conversion may be created, and a view of such a format could not be
      // made correctly.
      if (needs_conversion(row.format) && !ycbcr) continue;
      VkImageCreateInfo image_info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      image_info.imageType = VK_IMAGE_TYPE_2D;
      image_info.format = row.format;
      // Both sides are even, as formats with subsampled chroma require: a half-size plane is then
      // 32 by 16.
      image_info.extent = {64, 32, 1};
      // Two levels where the device allows them, otherwise one: a limit of 1 gives min(1, 2) = 1.
      // The layers are chosen in the same way.
      image_info.mipLevels = std::min(limits.maxMipLevels, 2u);
      image_info.arrayLayers = std::min(limits.maxArrayLayers, 2u);
      image_info.samples = VK_SAMPLE_COUNT_1_BIT;
      image_info.tiling = tiling;
      image_info.usage = usage;
      VkImage image;
      ASSERT_EQ(vkCreateImage(device, &image_info, nullptr, &image), VK_SUCCESS);
      VkMemoryRequirements requirements;
      vkGetImageMemoryRequirements(device, image, &requirements);
      EXPECT_GT(requirements.size, 0u);
      VkDeviceMemory memory = allocate(requirements);
      ASSERT_EQ(vkBindImageMemory(device, image, memory, 0), VK_SUCCESS);
      // The layout of a subresource may be asked for only when the image is linear, and a
      // multi-planar image would need a plane aspect instead of colour.
      if (tiling == VK_IMAGE_TILING_LINEAR && !needs_conversion(row.format) &&
          sampled_aspect(row.format) == VK_IMAGE_ASPECT_COLOR_BIT) {
        const VkImageSubresource subresource{sampled_aspect(row.format), 0, 0};
        VkSubresourceLayout layout{};
        vkGetImageSubresourceLayout(device, image, &subresource, &layout);
        // The first level of the first layer must end within the memory. At 4 bytes a texel and
        // without padding it takes 64 * 32 * 4 = 8192 bytes; equality is fine when nothing follows
        // it.
        EXPECT_LE(layout.offset + layout.size, requirements.size);
      }

      // Stays null for an ordinary format, and that null is what later decides on the chained
      // structure, the descriptor writes and the destruction.
      VkSamplerYcbcrConversion conversion = VK_NULL_HANDLE;
      VkSamplerYcbcrConversionInfo conversion_info{VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_INFO};
      if (needs_conversion(row.format)) {
        VkSamplerYcbcrConversionCreateInfo create{VK_STRUCTURE_TYPE_SAMPLER_YCBCR_CONVERSION_CREATE_INFO};
        create.format = row.format;
        create.ycbcrModel = VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601;
        create.ycbcrRange = VK_SAMPLER_YCBCR_RANGE_ITU_NARROW;
        create.xChromaOffset = create.yChromaOffset = VK_CHROMA_LOCATION_MIDPOINT;
        // Nearest, because a linear chroma filter depends on a further format feature that is not
        // checked here.
        create.chromaFilter = VK_FILTER_NEAREST;
        ASSERT_EQ(vkCreateSamplerYcbcrConversion(device, &create, nullptr, &conversion), VK_SUCCESS);
        conversion_info.conversion = conversion;
      }
      // The conversion is chained only when there is one, since the structure may not carry a null
      // handle. The component mapping stays zero, which is the identity that a view with a
      // conversion must have.
      VkImageViewCreateInfo view_info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO,
                                      conversion ? &conversion_info : nullptr,
                                      0,
                                      image,
                                      VK_IMAGE_VIEW_TYPE_2D_ARRAY,
                                      row.format};
      // The remaining counts take in whatever number of levels and layers was chosen above.
      view_info.subresourceRange = {sampled_aspect(row.format), 0, VK_REMAINING_MIP_LEVELS, 0,
                                    VK_REMAINING_ARRAY_LAYERS};
      VkImageView view;
      ASSERT_EQ(vkCreateImageView(device, &view_info, nullptr, &view), VK_SUCCESS);
      // A view that needs a conversion is read only through an immutable sampler.
      if (!conversion) {
        // A sampled-image descriptor has no sampler. The layout is just a statement of how the
        // image would be read: no commands run, so the image is never brought into it.
        VkDescriptorImageInfo sampled{VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
        VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET, nullptr, set, 0, 0, 1,
                                   VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE,       &sampled};
        vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
        // A storage image needs the usage bit and the general layout. The same write structure is
        // used again, with its binding, type and image changed and its set and count kept.
        if (usage & VK_IMAGE_USAGE_STORAGE_BIT) {
          VkDescriptorImageInfo storage{VK_NULL_HANDLE, view, VK_IMAGE_LAYOUT_GENERAL};
          write.dstBinding = 1;
          write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
          write.pImageInfo = &storage;
          vkUpdateDescriptorSets(device, 1, &write, 0, nullptr);
        }
      }
      // The view goes before the conversion and the image it was made from, and the image before
      // its memory.
      vkDestroyImageView(device, view, nullptr);
      if (conversion) vkDestroySamplerYcbcrConversion(device, conversion, nullptr);
      vkDestroyImage(device, image, nullptr);
      vkFreeMemory(device, memory, nullptr);
      ++images;
    }
  }
  // These floors fail the test if the device suddenly reports few formats. A format usable in both
  // tilings counts as two images, and one with both texel features as two texel views.
  EXPECT_GT(images, 100u);
  EXPECT_GT(texel_views, 50u);

  VkEventCreateInfo event_info{VK_STRUCTURE_TYPE_EVENT_CREATE_INFO};
  VkEvent event;
  ASSERT_EQ(vkCreateEvent(device, &event_info, nullptr, &event), VK_SUCCESS);
  // Set and read from the host, so no queue takes part.
  EXPECT_EQ(vkSetEvent(device, event), VK_SUCCESS);
  EXPECT_EQ(vkGetEventStatus(device, event), VK_EVENT_SET);
  vkDestroyEvent(device, event, nullptr);
  VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO, nullptr, VK_FENCE_CREATE_SIGNALED_BIT};
  VkFence fence;
  ASSERT_EQ(vkCreateFence(device, &fence_info, nullptr, &fence), VK_SUCCESS);
  // The fence was created signalled, so even a timeout of 0 succeeds; after the reset its status
  // must be VK_NOT_READY.
  EXPECT_EQ(vkWaitForFences(device, 1, &fence, VK_TRUE, 0), VK_SUCCESS);
  EXPECT_EQ(vkResetFences(device, 1, &fence), VK_SUCCESS);
  EXPECT_EQ(vkGetFenceStatus(device, fence), VK_NOT_READY);
  vkDestroyFence(device, fence, nullptr);

  VkSamplerCreateInfo sampler_info{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
  VkSampler sampler;
  ASSERT_EQ(vkCreateSampler(device, &sampler_info, nullptr, &sampler), VK_SUCCESS);
  vkDestroySampler(device, sampler, nullptr);

  // Made over the same set layout as the descriptor set, so it must be created while that is still
  // alive.
  VkPipelineLayoutCreateInfo pipeline_layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
  pipeline_layout_info.setLayoutCount = 1;
  pipeline_layout_info.pSetLayouts = &layout;
  VkPipelineLayout pipeline_layout;
  ASSERT_EQ(vkCreatePipelineLayout(device, &pipeline_layout_info, nullptr, &pipeline_layout), VK_SUCCESS);
  vkDestroyPipelineLayout(device, pipeline_layout, nullptr);

  VkPipelineCacheCreateInfo cache_info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
  VkPipelineCache cache;
  ASSERT_EQ(vkCreatePipelineCache(device, &cache_info, nullptr, &cache), VK_SUCCESS);
  size_t cache_size = 0;
  // With a null data pointer the call only gives the size.
  EXPECT_EQ(vkGetPipelineCacheData(device, cache, &cache_size, nullptr), VK_SUCCESS);
  EXPECT_GE(cache_size, 32u);  // At least the header.
  vkDestroyPipelineCache(device, cache, nullptr);

  VkQueryPoolCreateInfo query_info{VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO};
  // Occlusion queries need no device feature, unlike pipeline statistics, and this device enables
  // none of the core ones.
  query_info.queryType = VK_QUERY_TYPE_OCCLUSION;
  query_info.queryCount = 4;
  VkQueryPool queries;
  ASSERT_EQ(vkCreateQueryPool(device, &query_info, nullptr, &queries), VK_SUCCESS);
  vkDestroyQueryPool(device, queries, nullptr);

  VkCommandPoolCreateInfo command_pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
  VkCommandPool command_pool;
  ASSERT_EQ(vkCreateCommandPool(device, &command_pool_info, nullptr, &command_pool), VK_SUCCESS);
  VkCommandBufferAllocateInfo command_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, command_pool,
                                           VK_COMMAND_BUFFER_LEVEL_PRIMARY, 1};
  VkCommandBuffer commands;
  ASSERT_EQ(vkAllocateCommandBuffers(device, &command_info, &commands), VK_SUCCESS);
  // Destroying the pool would free the buffer as well; the explicit call is there to be exercised.
  vkFreeCommandBuffers(device, command_pool, 1, &commands);
  vkDestroyCommandPool(device, command_pool, nullptr);

  // The set goes before its pool. Everything made in this test has to be gone before TearDown
  // destroys the device, or the layer reports it.
  EXPECT_EQ(vkFreeDescriptorSets(device, pool, 1, &set), VK_SUCCESS);
  vkDestroyDescriptorPool(device, pool, nullptr);
  vkDestroyDescriptorSetLayout(device, layout, nullptr);
}

// The silence above means something only while the layer is there to speak.
TEST_F(ObjectTest, TheLayerReportsAMisuse) {
  // Uses the same fixture and messenger as the test above, so a layer that failed to load or a
  // callback that hears nothing makes this test fail.
  VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
  info.imageType = VK_IMAGE_TYPE_2D;
  info.format = VK_FORMAT_R8G8B8A8_UNORM;
  info.extent = {16, 16, 1};
  info.mipLevels = 0;  // Never valid; the driver takes it as 1.
  info.arrayLayers = 1;
  info.samples = VK_SAMPLE_COUNT_1_BIT;
  info.usage = VK_IMAGE_USAGE_SAMPLED_BIT;
  VkImage image = VK_NULL_HANDLE;
  // The result is not checked, since the message is the point. The handle starts as null and
  // destroying null does nothing, so the next call is right whether or not an image was made.
  vkCreateImage(device, &info, nullptr, &image);
  vkDestroyImage(device, image, nullptr);
  EXPECT_FALSE(messages.empty());
  // The expected messages are taken out, or TearDown would count them as a failure. Anything the
  // layer says after this still counts.
  messages.clear();
}

}  // namespace
}  // namespace quor::test

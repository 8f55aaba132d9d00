// What the SPIR-V tests run on: the tools that make modules, and a Vulkan device of the simulated GPU that dispatches
// them over storage buffers.
#pragma once

#include <vulkan/vulkan.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/vulkan/loader_device.h"

namespace quor::test {

using Words = std::vector<uint32_t>;
constexpr uint64_t kForever = UINT64_MAX;

// A two-dimensional storage image of kImageSide texels a side sits at binding (and image unit) kImageBinding.
constexpr uint32_t kImageBinding = 4, kImageSide = 12;

// Runs the tools of the test's build on files of a folder of its own.
class Tools {
 public:
  Tools() {
    std::string pattern = (std::filesystem::temp_directory_path() / "spirv-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
  }
  Tools(const Tools&) = delete;
  Tools& operator=(const Tools&) = delete;
  ~Tools() { std::filesystem::remove_all(folder_); }

  // glslang's SPIR-V of the GLSL `source`, and that module after `spirv-opt -O`. Throws when either tool fails.
  std::pair<Words, Words> spirv(const std::string& source) const {
    const std::filesystem::path glsl = folder_ / "twin.comp", plain = folder_ / "plain.spv",
                                optimised = folder_ / "optimised.spv";
    std::ofstream(glsl) << source;
    run(std::string(QUOR_GLSLANG) + " -V --target-env vulkan1.2 -o " + quoted(plain) + ' ' + quoted(glsl));
    run(std::string(QUOR_SPIRV_OPT) + " -O " + quoted(plain) + " -o " + quoted(optimised));
    return {read(plain), read(optimised)};
  }

  // `module` after spirv-opt with `options`, each of which is quoted. Throws when it fails.
  Words optimise(const Words& module, const std::vector<std::string>& options) const {
    const std::filesystem::path plain = folder_ / "unoptimised.spv", optimised = folder_ / "optimised.spv";
    std::ofstream(plain, std::ios::binary)
        .write(reinterpret_cast<const char*>(module.data()), std::streamsize(module.size() * sizeof(uint32_t)));
    std::string command = std::string(QUOR_SPIRV_OPT);
    for (const std::string& option : options) command += ' ' + quoted(option);
    run(command + ' ' + quoted(plain) + " -o " + quoted(optimised));
    return read(optimised);
  }

  // glslang's SPIR-V of a GLSL stage for OpenGL, whose file ending `stage` names it: its loose uniforms in a default
  // block, locations and bindings given where the source has none. With the offsets that glslang reports for the
  // block's members, and the block's binding (-1 without a block). Throws when glslang fails.
  struct OpenGlStage {
    Words words;
    std::map<std::string, uint32_t> offsets;
    std::map<std::string, uint32_t> array_strides;  // Of the members of arrays of structures.
    int block_binding = -1;
  };
  OpenGlStage opengl_stage(const std::string& source, const std::string& stage) const {
    const std::filesystem::path glsl = folder_ / ("stage." + stage), module = folder_ / "stage.spv",
                                reflection = folder_ / "reflection.txt";
    std::ofstream(glsl) << source;
    const std::string glslang = std::string(QUOR_GLSLANG) + " -V -R --aml --amb -o " + quoted(module) + ' ';
    run(glslang + quoted(glsl));
    run(glslang + "-q " + quoted(glsl), reflection);
    OpenGlStage made{read(module)};
    const std::regex member(R"(^(\S+): offset (\d+),)"), block(R"(^gl_DefaultUniformBlock: .* binding (-?\d+),)"),
        stride(R"(^(\S+): .* topLevelArrayStride (\d+))");
    std::ifstream lines(reflection);
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
      if (std::regex_search(line, match, block)) made.block_binding = std::stoi(match[1]);
      if (std::regex_search(line, match, member)) made.offsets[match[1]] = uint32_t(std::stoul(match[2]));
      if (std::regex_search(line, match, stride)) made.array_strides[match[1]] = uint32_t(std::stoul(match[2]));
    }
    return made;
  }

  // Where the files go; it lasts as long as the tools.
  const std::filesystem::path& folder() const { return folder_; }

  // The module of SPIR-V assembly `text`, whose numeric ids keep their numbers. Throws when it does not assemble.
  Words assemble(const std::string& text) const {
    const std::filesystem::path source = folder_ / "module.spvasm", module = folder_ / "module.spv";
    std::ofstream(source) << text;
    run(std::string(QUOR_SPIRV_AS) + " --target-env vulkan1.2 --preserve-numeric-ids -o " + quoted(module) + ' ' +
        quoted(source));
    return read(module);
  }

 private:
  static std::string quoted(const std::filesystem::path& path) { return '\'' + path.string() + '\''; }
  static void run(const std::string& command, const std::filesystem::path& output = "/dev/null") {
    if (std::system((command + " > " + quoted(output)).c_str()) != 0) throw std::runtime_error("failed: " + command);
  }
  static Words read(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes(std::istreambuf_iterator<char>(file), {});
    Words words(bytes.size() / sizeof(uint32_t));
    std::memcpy(words.data(), bytes.data(), words.size() * sizeof(uint32_t));
    return words;
  }

  std::filesystem::path folder_;
};

// One device with one queue, and a dispatch of one module over host-visible storage buffers.
class VulkanRunner {
 public:
  // With `robust_buffer_access`, the device checks the bounds of buffer accesses.
  explicit VulkanRunner(bool robust_buffer_access = false) {
    LoaderDevice made;
    const VkResult opened = open_loader_device(made, robust_buffer_access);
    instance_ = made.instance;
    physical_device_ = made.physical_device;
    device_ = made.device;
    queue_ = made.queue;
    check(opened, "opening the loader's device");
    vkGetPhysicalDeviceMemoryProperties(physical_device_, &memory_properties_);
  }
  VulkanRunner(const VulkanRunner&) = delete;
  VulkanRunner& operator=(const VulkanRunner&) = delete;
  ~VulkanRunner() {
    if (device_) vkDestroyDevice(device_, nullptr);
    if (instance_) vkDestroyInstance(instance_, nullptr);
  }

  // The buffers after `groups` workgroups of each module of `codes` ran on them in turn, binding i of set 0 holding
  // buffer i. With an image of the format at kImageBinding if `image` is not undefined; what it holds is not read back.
  std::vector<Words> dispatch(const std::vector<Words>& codes, std::vector<Words> buffers, uint32_t groups,
                              VkFormat image = VK_FORMAT_UNDEFINED,
                              const VkSpecializationInfo* specialization = nullptr) {
    Objects objects{device_};
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (uint32_t i = 0; i < buffers.size(); ++i)
      bindings.push_back({i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT});
    if (image) bindings.push_back({kImageBinding, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, VK_SHADER_STAGE_COMPUTE_BIT});
    VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    set_info.bindingCount = uint32_t(bindings.size());
    set_info.pBindings = bindings.data();
    check(vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &objects.set_layout), "set layout");
    VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &objects.set_layout;
    check(vkCreatePipelineLayout(device_, &layout_info, nullptr, &objects.layout), "pipeline layout");
    for (const Words& code : codes) {
      VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
      module_info.codeSize = code.size() * sizeof(uint32_t);
      module_info.pCode = code.data();
      check(vkCreateShaderModule(device_, &module_info, nullptr, &objects.modules.emplace_back()), "shader module");
      VkComputePipelineCreateInfo pipeline_info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
      pipeline_info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
      pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
      pipeline_info.stage.module = objects.modules.back();
      pipeline_info.stage.pName = "main";
      pipeline_info.stage.pSpecializationInfo = specialization;
      pipeline_info.layout = objects.layout;
      check(vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &pipeline_info, nullptr,
                                     &objects.pipelines.emplace_back()),
            "compute pipeline");
    }

    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, uint32_t(buffers.size()) + 1},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = std::size(sizes);
    pool_info.pPoolSizes = sizes;
    check(vkCreateDescriptorPool(device_, &pool_info, nullptr, &objects.descriptor_pool), "descriptor pool");
    VkDescriptorSetAllocateInfo allocate_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate_info.descriptorPool = objects.descriptor_pool;
    allocate_info.descriptorSetCount = 1;
    allocate_info.pSetLayouts = &objects.set_layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    check(vkAllocateDescriptorSets(device_, &allocate_info, &set), "descriptor set");

    // One descriptor of the set, of a buffer or of an image.
    const auto write_descriptor = [&](uint32_t binding, VkDescriptorType type, const VkDescriptorBufferInfo* buffer,
                                      const VkDescriptorImageInfo* image_info) {
      VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      write.dstSet = set;
      write.dstBinding = binding;
      write.descriptorCount = 1;
      write.descriptorType = type;
      write.pBufferInfo = buffer;
      write.pImageInfo = image_info;
      vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
    };
    std::vector<uint32_t*> mapped;
    for (uint32_t i = 0; i < buffers.size(); ++i) {
      mapped.push_back(make_buffer(objects, buffers[i]));
      const VkDescriptorBufferInfo buffer_info{objects.buffers.back(), 0, VK_WHOLE_SIZE};
      write_descriptor(i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, &buffer_info, nullptr);
    }
    if (image) {
      const VkDescriptorImageInfo image_info{VK_NULL_HANDLE, make_image(objects, image), VK_IMAGE_LAYOUT_GENERAL};
      write_descriptor(kImageBinding, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, nullptr, &image_info);
    }

    VkCommandPoolCreateInfo command_pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    check(vkCreateCommandPool(device_, &command_pool_info, nullptr, &objects.command_pool), "command pool");
    VkCommandBufferAllocateInfo commands_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    commands_info.commandPool = objects.command_pool;
    commands_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    commands_info.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    check(vkAllocateCommandBuffers(device_, &commands_info, &commands), "command buffer");
    VkCommandBufferBeginInfo begin_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    check(vkBeginCommandBuffer(commands, &begin_info), "vkBeginCommandBuffer");
    if (image) {
      VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
      barrier.oldLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      barrier.newLayout = VK_IMAGE_LAYOUT_GENERAL;
      barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      barrier.image = objects.image;
      barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 0,
                           nullptr, 0, nullptr, 1, &barrier);
    }
    vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_COMPUTE, objects.layout, 0, 1, &set, 0, nullptr);
    for (VkPipeline pipeline : objects.pipelines) {
      if (pipeline != objects.pipelines.front()) {
        VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
        barrier.srcAccessMask = VK_ACCESS_SHADER_WRITE_BIT;
        barrier.dstAccessMask = VK_ACCESS_SHADER_READ_BIT | VK_ACCESS_SHADER_WRITE_BIT;
        vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, 0, 1,
                             &barrier, 0, nullptr, 0, nullptr);
      }
      vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_COMPUTE, pipeline);
      vkCmdDispatch(commands, groups, 1, 1);
    }
    check(vkEndCommandBuffer(commands), "vkEndCommandBuffer");
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    check(vkCreateFence(device_, &fence_info, nullptr, &objects.fence), "fence");
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    check(vkQueueSubmit(queue_, 1, &submit, objects.fence), "vkQueueSubmit");
    check(vkWaitForFences(device_, 1, &objects.fence, VK_TRUE, kForever), "vkWaitForFences");
    for (uint32_t i = 0; i < buffers.size(); ++i) std::copy_n(mapped[i], buffers[i].size(), buffers[i].begin());
    return buffers;
  }

 private:
  // What one dispatch made, destroyed when it ends.
  struct Objects {
    VkDevice device;
    VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
    VkPipelineLayout layout = VK_NULL_HANDLE;
    std::vector<VkShaderModule> modules;
    std::vector<VkPipeline> pipelines;
    VkDescriptorPool descriptor_pool = VK_NULL_HANDLE;
    VkCommandPool command_pool = VK_NULL_HANDLE;
    VkFence fence = VK_NULL_HANDLE;
    std::vector<VkBuffer> buffers;
    std::vector<VkDeviceMemory> memories;
    VkImage image = VK_NULL_HANDLE;
    VkImageView view = VK_NULL_HANDLE;

    ~Objects() {
      vkDeviceWaitIdle(device);
      vkDestroyImageView(device, view, nullptr);
      vkDestroyImage(device, image, nullptr);
      vkDestroyFence(device, fence, nullptr);
      vkDestroyCommandPool(device, command_pool, nullptr);
      vkDestroyDescriptorPool(device, descriptor_pool, nullptr);
      for (VkBuffer buffer : buffers) vkDestroyBuffer(device, buffer, nullptr);
      for (VkDeviceMemory memory : memories) vkFreeMemory(device, memory, nullptr);
      for (VkPipeline pipeline : pipelines) vkDestroyPipeline(device, pipeline, nullptr);
      for (VkShaderModule module : modules) vkDestroyShaderModule(device, module, nullptr);
      vkDestroyPipelineLayout(device, layout, nullptr);
      vkDestroyDescriptorSetLayout(device, set_layout, nullptr);
    }
  };

  static void check(VkResult result, const char* what) {
    if (result != VK_SUCCESS) throw std::runtime_error(std::string(what) + ": " + std::to_string(result));
  }

  // A mapped, host-coherent storage buffer that holds `words`.
  uint32_t* make_buffer(Objects& objects, const Words& words) {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = std::max<size_t>(words.size(), 1) * sizeof(uint32_t);
    info.usage = VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    check(vkCreateBuffer(device_, &info, nullptr, &buffer), "vkCreateBuffer");
    objects.buffers.push_back(buffer);
    VkMemoryRequirements requirements;
    vkGetBufferMemoryRequirements(device_, buffer, &requirements);
    VkDeviceMemory memory =
        allocate(objects, requirements, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT);
    check(vkBindBufferMemory(device_, buffer, memory, 0), "vkBindBufferMemory");
    void* data = nullptr;
    check(vkMapMemory(device_, memory, 0, VK_WHOLE_SIZE, 0, &data), "vkMapMemory");
    std::copy(words.begin(), words.end(), static_cast<uint32_t*>(data));
    return static_cast<uint32_t*>(data);
  }

  VkDeviceMemory allocate(Objects& objects, const VkMemoryRequirements& requirements, VkMemoryPropertyFlags wanted) {
    uint32_t type = 0;
    while (type < memory_properties_.memoryTypeCount &&
           !((requirements.memoryTypeBits >> type & 1) &&
             (memory_properties_.memoryTypes[type].propertyFlags & wanted) == wanted))
      ++type;
    VkMemoryAllocateInfo allocate_info{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocate_info.allocationSize = requirements.size;
    allocate_info.memoryTypeIndex = type;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    check(vkAllocateMemory(device_, &allocate_info, nullptr, &memory), "vkAllocateMemory");
    objects.memories.push_back(memory);
    return memory;
  }

  // A storage image of the format, kImageSide texels a side, and its view.
  VkImageView make_image(Objects& objects, VkFormat format) {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {kImageSide, kImageSide, 1};
    info.mipLevels = info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_STORAGE_BIT;
    check(vkCreateImage(device_, &info, nullptr, &objects.image), "vkCreateImage");
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device_, objects.image, &requirements);
    check(vkBindImageMemory(device_, objects.image, allocate(objects, requirements, 0), 0), "vkBindImageMemory");
    VkImageViewCreateInfo view_info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view_info.image = objects.image;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = format;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    check(vkCreateImageView(device_, &view_info, nullptr, &objects.view), "vkCreateImageView");
    return objects.view;
  }

  VkInstance instance_ = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkPhysicalDeviceMemoryProperties memory_properties_{};
};

}  // namespace quor::test

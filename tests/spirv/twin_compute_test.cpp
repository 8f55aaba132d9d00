// The compute shaders of the built-in, memory and atomic tests, each run three ways on the simulated GPU: as GLSL ES
// through GLES, and as glslang's SPIR-V, also after `spirv-opt -O`, through Vulkan. Every way leaves the same bytes.
#include <gtest/gtest.h>

#include <vulkan/vulkan.h>

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "examples/headless.h"

namespace quor::test {
namespace {

using Words = std::vector<uint32_t>;
constexpr uint64_t kForever = UINT64_MAX;

// A two-dimensional storage image of kImageSide texels a side, at binding (and image unit) kImageBinding.
struct ImageFormat {
  GLenum gl;
  VkFormat vulkan;
};
constexpr uint32_t kImageBinding = 4, kImageSide = 12;

// Shaders that run one after the other on the storage buffers of bindings 0, 1, ... as they start, with an image if
// it has a format.
struct TwinCase {
  std::vector<std::string> sources;  // GLSL ES 3.20, without the #version line.
  std::vector<Words> buffers;
  uint32_t groups = 1;
  ImageFormat image{};
};

constexpr char kVersion[] = "#version 320 es\nprecision highp float;\nprecision highp int;\n";

// Runs the tools of the test's build on files of a folder of its own.
class Tools {
 public:
  Tools() {
    std::string pattern = (std::filesystem::temp_directory_path() / "twin-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
  }
  Tools(const Tools&) = delete;
  Tools& operator=(const Tools&) = delete;
  ~Tools() { std::filesystem::remove_all(folder_); }

  // glslang's SPIR-V of `source`, and that module after `spirv-opt -O`. Throws when either tool fails.
  std::pair<Words, Words> spirv(const std::string& source) const {
    const std::filesystem::path glsl = folder_ / "twin.comp", plain = folder_ / "plain.spv",
                                optimised = folder_ / "optimised.spv";
    std::ofstream(glsl) << kVersion << source;
    run(std::string(QUOR_GLSLANG) + " -V --target-env vulkan1.2 -o " + quoted(plain) + ' ' + quoted(glsl));
    run(std::string(QUOR_SPIRV_OPT) + " -O " + quoted(plain) + " -o " + quoted(optimised));
    return {read(plain), read(optimised)};
  }

 private:
  static std::string quoted(const std::filesystem::path& path) { return '\'' + path.string() + '\''; }
  static void run(const std::string& command) {
    if (std::system((command + " > /dev/null").c_str()) != 0) throw std::runtime_error("failed: " + command);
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
  VulkanRunner() {
    VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    application.apiVersion = VK_API_VERSION_1_2;
    VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    info.pApplicationInfo = &application;
    check(vkCreateInstance(&info, nullptr, &instance_), "vkCreateInstance");
    uint32_t count = 1;
    check(vkEnumeratePhysicalDevices(instance_, &count, &physical_device_), "vkEnumeratePhysicalDevices");
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue_info{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue_info.queueCount = 1;
    queue_info.pQueuePriorities = &priority;
    VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    device_info.queueCreateInfoCount = 1;
    device_info.pQueueCreateInfos = &queue_info;
    check(vkCreateDevice(physical_device_, &device_info, nullptr, &device_), "vkCreateDevice");
    vkGetDeviceQueue(device_, 0, 0, &queue_);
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
                              VkFormat image = VK_FORMAT_UNDEFINED) {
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

    std::vector<uint32_t*> mapped;
    for (uint32_t i = 0; i < buffers.size(); ++i) {
      mapped.push_back(make_buffer(objects, buffers[i]));
      VkDescriptorBufferInfo buffer_info{objects.buffers.back(), 0, VK_WHOLE_SIZE};
      VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      write.dstSet = set;
      write.dstBinding = i;
      write.descriptorCount = 1;
      write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_BUFFER;
      write.pBufferInfo = &buffer_info;
      vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
    }
    if (image) {
      VkDescriptorImageInfo image_info{VK_NULL_HANDLE, make_image(objects, image), VK_IMAGE_LAYOUT_GENERAL};
      VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
      write.dstSet = set;
      write.dstBinding = kImageBinding;
      write.descriptorCount = 1;
      write.descriptorType = VK_DESCRIPTOR_TYPE_STORAGE_IMAGE;
      write.pImageInfo = &image_info;
      vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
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

// The buffers after GLES ran the case's GLSL ES.
std::vector<Words> run_glsl(const TwinCase& test) {
  std::vector<GLuint> names;
  for (uint32_t i = 0; i < test.buffers.size(); ++i) {
    names.push_back(headless::make_buffer(GL_SHADER_STORAGE_BUFFER, test.buffers[i], GL_DYNAMIC_COPY));
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, i, names.back());
  }
  GLuint texture = 0;
  if (test.image.gl) {
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexStorage2D(GL_TEXTURE_2D, 1, test.image.gl, kImageSide, kImageSide);
    glBindImageTexture(kImageBinding, texture, 0, GL_FALSE, 0, GL_READ_WRITE, test.image.gl);
  }
  for (const std::string& source : test.sources) {
    glDeleteProgram(headless::use_program({{GL_COMPUTE_SHADER, kVersion + source}}));
    glDispatchCompute(test.groups, 1, 1);
    glMemoryBarrier(GL_ALL_BARRIER_BITS);
  }
  glDeleteTextures(1, &texture);
  std::vector<Words> buffers = test.buffers;
  for (uint32_t i = 0; i < buffers.size(); ++i) {
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, names[i]);
    const size_t bytes = buffers[i].size() * sizeof(uint32_t);
    if (const void* data = glMapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, bytes, GL_MAP_READ_BIT)) {
      std::memcpy(buffers[i].data(), data, bytes);
      glUnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    }
  }
  glDeleteBuffers(GLsizei(names.size()), names.data());
  return buffers;
}

class TwinComputeTest : public testing::Test {
 protected:
  // Runs the case every way and compares the buffers of each SPIR-V run with those of the GLSL ES run.
  void expect_twins(const TwinCase& test) {
    const std::vector<Words> expected = run_glsl(test);
    const std::string sources =
        std::accumulate(test.sources.begin(), test.sources.end(), std::string(),
                        [](std::string all, const std::string& one) { return all + one + '\n'; });
    ASSERT_EQ(glGetError(), GLenum{GL_NO_ERROR}) << sources;
    std::vector<Words> plain, optimised;
    for (const std::string& source : test.sources) {
      auto [one, optimised_one] = tools_.spirv(source);
      plain.push_back(std::move(one));
      optimised.push_back(std::move(optimised_one));
    }
    EXPECT_EQ(vulkan_.dispatch(plain, test.buffers, test.groups, test.image.vulkan), expected) << "SPIR-V of\n"
                                                                                               << sources;
    EXPECT_EQ(vulkan_.dispatch(optimised, test.buffers, test.groups, test.image.vulkan), expected)
        << "optimised SPIR-V of\n"
        << sources;
  }

  // Words of floats that are multiples of 1/64 in [-4, 4], and some words of every kind.
  Words operands(size_t count, bool are_floats) {
    constexpr int kSteps = 512;
    Words words(count);
    for (uint32_t& word : words) {
      const float value = -4.0f + 8.0f * float(random_() % (kSteps + 1)) / kSteps;
      word = are_floats ? std::bit_cast<uint32_t>(value) : uint32_t(int32_t(random_()) >> random_() % 32);
    }
    return words;
  }

  headless::Context egl_{8, 8};
  Tools tools_;
  VulkanRunner vulkan_;
  std::mt19937 random_;
};

constexpr uint32_t kLanes = 4, kSamples = 16;

// `code` sets `r` from `a`, `b` and `c`, each of the one type, as the built-in tests do, one sample an invocation.
std::string builtin_shader(const std::string& type, const std::string& code) {
  return "layout(local_size_x = " + std::to_string(kSamples) + ") in;" +
         "layout(std430, binding = 0) buffer In { highp " + type + " operands[]; };" +
         "layout(std430, binding = 1) buffer Out { highp " + type + " results[]; };" +
         "void main() { highp uint id = gl_GlobalInvocationID.x; " + type +
         " a = operands[3u * id], b = operands[3u * id + 1u], c = operands[3u * id + 2u], r; " + code +
         "; results[id] = r; }";
}

TEST_F(TwinComputeTest, FloatFunctionsOfTheBuiltInTests) {
  const char* const kCodes[] = {
      "r = a / (b + 4.5)", "r = radians(a) + degrees(b)", "r = sin(a) + cos(b) + tan(c)",
      "r = asin(a / 4.0) + acos(b / 4.0) + atan(c)", "r = atan(a + 0.0625, b)",
      "r = sinh(a) + cosh(b) + tanh(c * c * c)", "r = asinh(a * a * a) + acosh(b * b + 1.0) + atanh(c / 8.0)",
      "r = pow(abs(a) + 0.5, b / 2.0)", "r = exp(a) + exp2(b) + log(abs(c) + 0.25) + log2(abs(a) + 0.25)",
      "r = sqrt(abs(a)) + inversesqrt(abs(b) + 0.25)", "r = sign(a) + abs(b) + floor(c) + 8.0 * ceil(a) + trunc(b)",
      "r = round(a) + roundEven(b) + fract(c)", "r = mod(a, 0.5) + mod(b, vec4(-2))", "r = modf(a, b); r += 2.0 * b",
      "r = min(a, b.x) + max(a, c) + clamp(b, -1.0, 1.0)",
      "r = mix(a, b, c.y) + mix(a, b, lessThan(b, c)) + step(a, b)", "r = smoothstep(vec4(-1), b + 4.5, a)",
      "r = fma(a, b, c)", "highp ivec4 e; r = frexp(a, e); r += vec4(e)", "r = ldexp(a, ivec4(b))",
      "r = vec4(isnan(a / b)) + vec4(isinf(1.0 / floor(c)))",
      "r = vec4(length(a), distance(a.xy, b.xy), dot(a, b), 0) + normalize(c + 8.0)",
      "r = cross(a.xyz, b.xyz).xyzx + faceforward(c, a, b)",
      "r = reflect(a, b) + refract(normalize(a), normalize(b), 0.5)",
      "r = outerProduct(a, b) * c + transpose(mat2x4(a, b))[1].xyxy",
      "r = vec4(determinant(mat2(a)), determinant(mat3(a, b, c.x)), determinant(mat4(a, b, c, a.wzyx)), 0)",
      "mat4 m = mat4(3) + mat4(a, b, c, a.wzyx) / 8.0; r = inverse(m) * c",
      "r = vec4(unpackHalf2x16(packHalf2x16(a.xy)), unpackSnorm2x16(packSnorm2x16(a.zw / 4.0)))",
      // Unpacking gives mediump values, which SPIR-V marks as relaxed: the sum of two may be taken at 16 bits.
      "r = unpackUnorm4x8(packUnorm4x8(a / 4.0 + 0.5))", "r = unpackSnorm4x8(packSnorm4x8(b / 4.0))",
      "r = unpackUnorm4x8(floatBitsToUint(a.x)) * unpackSnorm4x8(floatBitsToUint(b.x)).x",
      "r = uintBitsToFloat(floatBitsToUint(a) ^ 0x80000000u) + intBitsToFloat(floatBitsToInt(b))"};
  for (const char* code : kCodes) {
    SCOPED_TRACE(code);
    expect_twins({{builtin_shader("vec4", code)}, {operands(3 * kSamples * kLanes, true), Words(kSamples * kLanes)}});
  }
}

TEST_F(TwinComputeTest, IntegerFunctionsOfTheBuiltInTests) {
  const char* const kCodes[] = {
      "r = a + b * c - a / (b | 1u) + a % (c | 1u)",
      // The remainder of a negative operand is left open, and the SPIR-V takes the sign of the divisor.
      "r = uvec4(ivec4(a) / (ivec4(b) | 1) + ivec4(c >> 1) % (ivec4(a >> 1) | 1))",
      "r = a << (b & 31u) | c >> (a & 31u); r ^= uvec4(ivec4(b) >> (c & 31u))",
      "r = uvec4(min(a, b) + max(b, c) + clamp(a, c & 0xffu, (c & 0xffu) + 9u))",
      "r = uvec4(abs(ivec4(a)) + sign(ivec4(b)) + min(ivec4(c), ivec4(a)))",
      "r = bitfieldExtract(a, int(b & 15u), int(c & 15u)) + uvec4(bitfieldExtract(ivec4(a), 3, int(b.x & 15u)))",
      "r = bitfieldInsert(a, b, int(c.x & 15u), int(c.y & 15u))",
      "r = bitfieldReverse(a) + uvec4(bitCount(b) + findLSB(c) + findMSB(a) + findMSB(ivec4(b)))",
      "highp uvec4 carry; r = uaddCarry(a, b, carry) + carry; r += usubBorrow(b, c, carry) * carry",
      "highp uvec4 high; umulExtended(a, b, high, r); r ^= high",
      "highp ivec4 high, low; imulExtended(ivec4(a), ivec4(b), high, low); r = uvec4(high + low)",
      "r = uvec4(equal(a, b)) + uvec4(lessThan(ivec4(a), ivec4(c))) * 2u + uvec4(greaterThanEqual(b, c)) * 4u",
      "r = uvec4(packHalf2x16(uintBitsToFloat(a.xy & 0x3fffffffu)), packSnorm2x16(vec2(ivec2(b.xy)) / 65536.0), "
      "unpackHalf2x16(c.z).x, 0)"};
  for (const char* code : kCodes) {
    SCOPED_TRACE(code);
    expect_twins({{builtin_shader("uvec4", code)}, {operands(3 * kSamples * kLanes, false), Words(kSamples * kLanes)}});
  }
}

constexpr uint32_t kInvocations = 12;

// As the memory tests run it: `body` once for each `id`, with `words` and the `cells` of binding 1.
std::string memory_shader(const std::string& declarations, const std::string& body) {
  return "layout(local_size_x = " + std::to_string(kInvocations) + ") in;" + declarations +
         "layout(std430, binding = 0) buffer Words { uint words[]; };"
         "void main() { uint id = gl_LocalInvocationIndex;" +
         body + "}";
}
TwinCase memory_case(const std::string& declarations, const std::string& body, size_t words, size_t cells) {
  return {{memory_shader(declarations, body)},
          cells ? std::vector<Words>{Words(words), Words(cells, 5)} : std::vector<Words>{Words(words)}};
}

TEST_F(TwinComputeTest, AtomicsOfTheMemoryTests) {
  const char* const kCalls[] = {"Add(@, value)", "Min(@, value)", "Max(@, value)",      "And(@, value)",
                                "Or(@, value)",  "Xor(@, value)", "Exchange(@, value)", "CompSwap(@, T(3), value)"};
  const struct {
    const char *declaration, *place, *store;
  } kMemories[] = {{"layout(std430, binding = 1) buffer Cells { T cells[]; };", "cells[id]", "cells[id] = first"},
                   {"shared T pad[3], cells[12];", "cells[id]", "pad[id % 3u] = first; cells[id] = first"},
                   {"layout(std430, binding = 1) buffer Cells { T cells[]; };", "cells[id % 3u]", ""}};
  for (const char* type : {"\n#define T uint\n", "\n#define T int\n"}) {
    for (const auto& memory : kMemories) {
      for (std::string call : kCalls) {
        call.replace(call.find('@'), 1, memory.place);
        SCOPED_TRACE(type + call);
        // The last memory is shared by several invocations: only what is left is known.
        const bool is_contended = std::string_view(memory.place).find('%') != std::string_view::npos;
        const std::string old_value = is_contended ? "" : "words[2u * id] = uint(";
        expect_twins(memory_case(std::string(type) + memory.declaration,
                                 "T first = T(id - 4u), value = T(6u - 2u * id);" + std::string(memory.store) + ";" +
                                     (is_contended ? "atomic" + call + ";" : old_value + "atomic" + call + ");") +
                                     "barrier(); memoryBarrierShared(); words[2u * id + 1u] = uint(" + memory.place +
                                     ");",
                                 2 * kInvocations, kInvocations));
      }
    }
  }
}

TEST_F(TwinComputeTest, PrivateArraysSharedMemoryAndBarriersOfTheMemoryTests) {
  const std::pair<const char*, const char*> kCases[] = {
      {"", "uint a[12]; for (uint i = 0u; i < 12u; ++i) a[i] = i * i + id; words[id] = a[(id * 7u) % 12u] + a[id];"},
      {"struct S { uint x; uvec2 y[3]; };",
       "S s[4]; for (int i = 0; i < 4; ++i) { s[i].x = id + uint(i); s[i].y[i % 3] = uvec2(i); }"
       "s[id % 4u].y[id % 3u].y += 9u; words[id] = s[id % 4u].x + s[(id + 1u) % 4u].y[id % 3u].y;"},
      {"shared uint row[12];", "row[id] = id * 3u; barrier(); words[id] = row[11u - id] + row[(id + 1u) % 12u];"},
      {"shared uvec4 grid[3][4];",
       "grid[id / 4u][id % 4u] = uvec4(id); memoryBarrierShared(); barrier();"
       "words[id] = grid[2u - id / 4u][3u - id % 4u].x * 16u + uint(id < 6u);"},
      {"",
       "uint n = id; uint steps = 0u; while (n != 1u && steps < 100u) { n = (n % 2u == 0u) ? n / 2u : 3u * n + 1u;"
       "++steps; if (id == 0u) break; } words[id] = steps;"},
      {"",
       "switch (id % 4u) { case 0u: words[id] = 1u; break; case 1u: words[id] = 7u;"
       "case 2u: words[id] += 2u; break; default: words[id] = id; }"}};
  for (const auto& [declarations, body] : kCases) {
    SCOPED_TRACE(body);
    expect_twins(memory_case(declarations, body, kInvocations, 0));
  }
}

// Each invocation stores its own texels before it reads them, so that nothing depends on what the image held.
TEST_F(TwinComputeTest, ImagesOfTheMemoryTests) {
  const struct {
    ImageFormat format;
    const char *layout, *prefix, *precision;
  } kFormats[] = {{{GL_RGBA32F, VK_FORMAT_R32G32B32A32_SFLOAT}, "rgba32f", "", "highp"},
                  {{GL_RGBA16F, VK_FORMAT_R16G16B16A16_SFLOAT}, "rgba16f", "", "mediump"},
                  {{GL_RGBA8, VK_FORMAT_R8G8B8A8_UNORM}, "rgba8", "", "highp"},
                  {{GL_RGBA32I, VK_FORMAT_R32G32B32A32_SINT}, "rgba32i", "i", "highp"},
                  {{GL_RGBA16UI, VK_FORMAT_R16G16B16A16_UINT}, "rgba16ui", "u", "mediump"},
                  {{GL_RGBA8I, VK_FORMAT_R8G8B8A8_SINT}, "rgba8i", "i", "lowp"}};
  for (const auto& [format, layout, prefix, precision] : kFormats) {
    SCOPED_TRACE(layout);
    const std::string vector = std::string(prefix) + "vec4", is_float = *prefix ? "" : "1";
    auto declare = [&](const std::string& access) {
      return "layout(" + std::string(layout) + ", binding = " + std::to_string(kImageBinding) + ") " + access +
             " uniform " + precision + " " + prefix + "image2D image;";
    };
    const std::string writer = memory_shader(declare("writeonly"), "imageStore(image, ivec2(id, 11u - id), " + vector +
                                                                       "(id, 2u * id, 3, 100u - id) / " + vector +
                                                                       "(1, 1, 1, " + (*prefix ? "1" : "128") + "));");
    const std::string reader =
        memory_shader(declare("readonly"), "highp " + vector + " texel = imageLoad(image, ivec2(id, 11u - id));" +
                                               "for (int i = 0; i < 4; ++i) words[4u * id + uint(i)] = " +
                                               (*prefix ? "uint(texel[i])" : "floatBitsToUint(texel[i])") +
                                               "; words[48u + id] = uint(imageSize(image).x);");
    expect_twins({{writer, reader}, {Words(5 * kInvocations)}, 1, format});
  }
  // T is the texel's type, $ the prefix of its image and @ the end of its format.
  const std::string atomics = R"(
    layout(r32@, binding = 4) uniform highp $image2D image;
    layout(std430, binding = 0) buffer Words { uint words[]; };
    layout(local_size_x = 12) in;
    void main() {
      uint id = gl_LocalInvocationIndex;
      ivec2 at = ivec2(id, 3);
      imageStore(image, at, $vec4(id));
      memoryBarrierImage();
      words[6u * id] = uint(imageAtomicAdd(image, at, T(5)));
      words[6u * id + 1u] = uint(imageAtomicMin(image, at, T(id) - T(6)));
      words[6u * id + 2u] = uint(imageAtomicMax(image, at, T(2)));
      words[6u * id + 3u] = uint(imageAtomicXor(image, at, T(0x55)));
      words[6u * id + 4u] = uint(imageAtomicCompSwap(image, at, T(id) ^ T(0x55), T(id)));
      words[6u * id + 5u] = uint(imageLoad(image, at).x);
    })";
  static_assert(kImageBinding == 4 && kInvocations == 12);
  for (bool is_signed : {false, true}) {
    SCOPED_TRACE(is_signed);
    std::string source = (is_signed ? "#define T int\n" : "#define T uint\n") + atomics;
    source.replace(source.find('@'), 1, is_signed ? "i" : "ui");
    for (size_t at = source.find('$'); at != std::string::npos; at = source.find('$'))
      source.replace(at, 1, is_signed ? "i" : "u");
    const ImageFormat format =
        is_signed ? ImageFormat{GL_R32I, VK_FORMAT_R32_SINT} : ImageFormat{GL_R32UI, VK_FORMAT_R32_UINT};
    expect_twins({{source}, {Words(6 * kInvocations)}, 1, format});
  }
}

}  // namespace
}  // namespace quor::test

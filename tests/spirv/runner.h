// What the SPIR-V tests run on: the tools that make modules, and a Vulkan device of the simulated GPU that dispatches
// them over storage buffers.
#pragma once

#include <vulkan/vulkan.h>

#include <algorithm>
#include <array>
#include <bit>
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

  // glslang's SPIR-V of a GLSL stage by its relaxed rules, as modules for OpenGL and the draw comparison are made,
  // whose file ending `stage` names it: its loose uniforms in a default block, locations and bindings given where the
  // source has none. With the offsets that glslang reports for the block's members, and the block's binding (-1
  // without a block). Throws when glslang fails.
  struct RelaxedStage {
    Words words;
    std::map<std::string, uint32_t> offsets;
    std::map<std::string, uint32_t> array_strides;  // Of the members of arrays of structures.
    int block_binding = -1;
  };
  RelaxedStage relaxed_stage(const std::string& source, const std::string& stage) const {
    const std::filesystem::path glsl = folder_ / ("stage." + stage), module = folder_ / "stage.spv",
                                reflection = folder_ / "reflection.txt";
    std::ofstream(glsl) << source;
    const std::string glslang = std::string(QUOR_GLSLANG) + " -V -R --aml --amb -o " + quoted(module) + ' ';
    run(glslang + quoted(glsl));
    run(glslang + "-q " + quoted(glsl), reflection);
    RelaxedStage made{read(module)};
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

// One device with one queue: a dispatch of one module over host-visible storage buffers, or a draw of two modules.
class VulkanRunner {
 public:
  // A side of the target that a draw paints, and its format.
  static constexpr uint32_t kDrawSide = 16;
  static constexpr VkFormat kDrawFormat = VK_FORMAT_R8G8B8A8_UNORM;

  // What a draw's vertices give an input at a location: `components` numbers a vertex, for each of the four vertices,
  // given as floats and converted to the numbers of the input.
  enum class Numbers : uint8_t { Float, Signed, Unsigned };
  struct VertexInput {
    uint32_t location;
    uint32_t components;
    std::vector<float> values;
    Numbers numbers = Numbers::Float;
    bool per_instance = false;  // The values go by instance, not by vertex.
  };
  // A uniform buffer of a draw, at a binding of set 0, that the stages of `stages` read.
  struct UniformBuffer {
    uint32_t binding;
    VkShaderStageFlags stages;
    std::vector<uint8_t> bytes;
  };

  // With `robust_buffer_access`, the device checks the bounds of buffer accesses; it has the extensions named.
  explicit VulkanRunner(bool robust_buffer_access = false, std::span<const char* const> extensions = {}) {
    LoaderDevice made;
    const VkResult opened = open_loader_device(made, robust_buffer_access, extensions);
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
    make_layout(objects, bindings);
    for (const Words& code : codes) {
      VkComputePipelineCreateInfo pipeline_info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
      pipeline_info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
      pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
      pipeline_info.stage.module = module_of(objects, code);
      pipeline_info.stage.pName = "main";
      pipeline_info.stage.pSpecializationInfo = specialization;
      pipeline_info.layout = objects.layout;
      check(vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &pipeline_info, nullptr,
                                     &objects.pipelines.emplace_back()),
            "compute pipeline");
    }
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, uint32_t(buffers.size()) + 1},
                                          {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1}};
    const VkDescriptorSet set = make_set(objects, sizes);
    const auto write_descriptor = [&](uint32_t binding, VkDescriptorType type, const VkDescriptorBufferInfo* buffer,
                                      const VkDescriptorImageInfo* image_info) {
      write_one_descriptor(set, binding, type, buffer, image_info);
    };
    std::vector<uint32_t*> mapped;
    for (uint32_t i = 0; i < buffers.size(); ++i) {
      mapped.push_back(static_cast<uint32_t*>(make_buffer(
          objects, buffers[i].data(), buffers[i].size() * sizeof(uint32_t), VK_BUFFER_USAGE_STORAGE_BUFFER_BIT)));
      const VkDescriptorBufferInfo buffer_info{objects.buffers.back(), 0, VK_WHOLE_SIZE};
      write_descriptor(i, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, &buffer_info, nullptr);
    }
    if (image) {
      const VkDescriptorImageInfo image_info{VK_NULL_HANDLE, make_image(objects, image), VK_IMAGE_LAYOUT_GENERAL};
      write_descriptor(kImageBinding, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, nullptr, &image_info);
    }

    VkCommandBuffer commands = begin_commands(objects);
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
    submit_and_wait(objects, commands);
    for (uint32_t i = 0; i < buffers.size(); ++i) std::copy_n(mapped[i], buffers[i].size(), buffers[i].begin());
    return buffers;
  }

  // The stages between the vertex and the fragment stage, in their order.
  using Stages = std::vector<std::pair<VkShaderStageFlagBits, Words>>;
  // Tessellation stages take the quad's vertices as patches of this many.
  static constexpr uint32_t kPatchVertices = 3;

  // The RGBA8 pixels, row by row from the first, of a target of kDrawSide texels a side cleared to `clear`, after the
  // modules drew the quad of vertices 0, 1, 2 and 1, 3, 2 on it, each input and uniform buffer bound where it says:
  // the vertex and fragment stages, and the stages between them.
  std::vector<uint8_t> draw(const Words& vertex, const Words& fragment, const std::vector<VertexInput>& inputs,
                            const std::vector<UniformBuffer>& uniforms, const std::array<float, 4>& clear,
                            const Stages& between = {}) {
    Objects objects{device_};
    std::vector<VkDescriptorSetLayoutBinding> bindings;
    for (const UniformBuffer& uniform : uniforms)
      bindings.push_back({uniform.binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1, uniform.stages});
    make_layout(objects, bindings);
    make_target(objects, kDrawSide, 1);
    std::vector<std::pair<VkShaderStageFlagBits, VkShaderModule>> modules = {
        {VK_SHADER_STAGE_VERTEX_BIT, module_of(objects, vertex)},
        {VK_SHADER_STAGE_FRAGMENT_BIT, module_of(objects, fragment)}};
    bool tessellated = false;
    for (const auto& [stage, words] : between) {
      modules.emplace_back(stage, module_of(objects, words));
      tessellated = tessellated || stage == VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT;
    }
    make_draw_pipeline(objects, modules, inputs,
                       tessellated ? VK_PRIMITIVE_TOPOLOGY_PATCH_LIST : VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false,
                       kDrawSide);
    const VkDescriptorPoolSize sizes[] = {{VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, uint32_t(uniforms.size()) + 1}};
    const VkDescriptorSet set = make_set(objects, sizes);
    for (const UniformBuffer& uniform : uniforms) {
      make_buffer(objects, uniform.bytes.data(), uniform.bytes.size(), VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT);
      const VkDescriptorBufferInfo buffer_info{objects.buffers.back(), 0, VK_WHOLE_SIZE};
      write_one_descriptor(set, uniform.binding, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, &buffer_info, nullptr);
    }
    const std::vector<VkBuffer> vertex_buffers = make_vertex_buffers(objects, inputs);
    constexpr uint16_t kQuad[] = {0, 1, 2, 1, 3, 2};
    make_buffer(objects, kQuad, sizeof(kQuad), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    const VkBuffer indices = objects.buffers.back();
    std::vector<uint8_t> pixels(kDrawSide * kDrawSide * 4);
    const void* read_back = make_buffer(objects, pixels.data(), pixels.size(), VK_BUFFER_USAGE_TRANSFER_DST_BIT);

    VkCommandBuffer commands = begin_commands(objects);
    VkClearValue clear_value{};
    std::copy(clear.begin(), clear.end(), clear_value.color.float32);
    begin_pass(objects, commands, kDrawSide, clear_value);
    if (!uniforms.empty())
      vkCmdBindDescriptorSets(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, objects.layout, 0, 1, &set, 0, nullptr);
    for (uint32_t i = 0; i < vertex_buffers.size(); ++i) {
      const VkDeviceSize offset = 0;
      vkCmdBindVertexBuffers(commands, inputs[i].location, 1, &vertex_buffers[i], &offset);
    }
    vkCmdBindIndexBuffer(commands, indices, 0, VK_INDEX_TYPE_UINT16);
    vkCmdDrawIndexed(commands, uint32_t(std::size(kQuad)), 1, 0, 0, 0);
    vkCmdEndRenderPass(commands);
    const VkBufferImageCopy region{0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {kDrawSide, kDrawSide, 1}};
    vkCmdCopyImageToBuffer(commands, objects.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, objects.buffers.back(), 1,
                           &region);
    submit_and_wait(objects, commands);
    std::memcpy(pixels.data(), read_back, pixels.size());
    return pixels;
  }

  // The draws of a scene, each a command of its kind: of `count` vertices or indices from `first`, `instances` times;
  // of `count` indirect commands from command `first`; or of as many of those as the count buffer says, at most
  // `count`.
  enum class DrawKind : uint8_t { Direct, Indexed, Indirect, IndirectCount };
  struct SceneDraw {
    DrawKind kind;
    uint32_t first;
    uint32_t count;
    uint32_t instances = 1;
  };
  struct Scene {
    std::vector<VertexInput> inputs;
    std::vector<uint16_t> indices;
    std::vector<VkDrawIndirectCommand> commands;
    uint32_t counted_commands = 0;  // What the count buffer holds.
    std::vector<SceneDraw> draws;
    uint32_t side = kDrawSide;
  };

  // The RGBA8 pixels, row by row from the one at the least y of the viewport, that one command buffer leaves in a
  // target of `side` texels a side, which it clears to transparent black and draws the scene into through the two
  // stages, and then copies into a buffer. It is submitted `runs` times, and before each submission but the first
  // another clears the target to white: the pixels of each run.
  std::vector<std::vector<uint8_t>> draw_scene(const Words& vertex, const Words& fragment, const Scene& scene,
                                               unsigned runs) {
    Objects objects{device_};
    make_layout(objects, {});
    make_target(objects, scene.side, 1);
    make_draw_pipeline(objects,
                       {{VK_SHADER_STAGE_VERTEX_BIT, module_of(objects, vertex)},
                        {VK_SHADER_STAGE_FRAGMENT_BIT, module_of(objects, fragment)}},
                       scene.inputs, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, false, scene.side);
    const std::vector<VkBuffer> vertex_buffers = make_vertex_buffers(objects, scene.inputs);
    make_buffer(objects, scene.indices.data(), scene.indices.size() * sizeof(uint16_t),
                VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    const VkBuffer indices = objects.buffers.back();
    make_buffer(objects, scene.commands.data(), scene.commands.size() * sizeof(VkDrawIndirectCommand),
                VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
    const VkBuffer commands_buffer = objects.buffers.back();
    make_buffer(objects, &scene.counted_commands, sizeof(scene.counted_commands), VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT);
    const VkBuffer count_buffer = objects.buffers.back();
    const size_t bytes = size_t(scene.side) * scene.side * 4;
    const std::vector<uint8_t> unread(bytes);
    auto* read_back =
        static_cast<uint8_t*>(make_buffer(objects, unread.data(), bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT));
    const VkBuffer pixels = objects.buffers.back();
    const auto draw_indirect_count =
        reinterpret_cast<PFN_vkCmdDrawIndirectCount>(vkGetDeviceProcAddr(device_, "vkCmdDrawIndirectCount"));
    if (!draw_indirect_count) throw std::runtime_error("no vkCmdDrawIndirectCount");

    VkCommandBuffer commands = begin_commands(objects);
    const VkClearValue clear_value{};
    begin_pass(objects, commands, scene.side, clear_value);
    for (uint32_t i = 0; i < vertex_buffers.size(); ++i) {
      const VkDeviceSize offset = 0;
      vkCmdBindVertexBuffers(commands, scene.inputs[i].location, 1, &vertex_buffers[i], &offset);
    }
    vkCmdBindIndexBuffer(commands, indices, 0, VK_INDEX_TYPE_UINT16);
    constexpr uint32_t kStride = sizeof(VkDrawIndirectCommand);
    for (const SceneDraw& draw : scene.draws) {
      switch (draw.kind) {
        case DrawKind::Direct: vkCmdDraw(commands, draw.count, draw.instances, draw.first, 0); break;
        case DrawKind::Indexed: vkCmdDrawIndexed(commands, draw.count, draw.instances, draw.first, 0, 0); break;
        case DrawKind::Indirect:
          vkCmdDrawIndirect(commands, commands_buffer, draw.first * kStride, draw.count, kStride);
          break;
        case DrawKind::IndirectCount:
          draw_indirect_count(commands, commands_buffer, draw.first * kStride, count_buffer, 0, draw.count, kStride);
          break;
      }
    }
    vkCmdEndRenderPass(commands);
    const VkBufferImageCopy region{
        0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1}, {0, 0, 0}, {scene.side, scene.side, 1}};
    vkCmdCopyImageToBuffer(commands, objects.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, pixels, 1, &region);
    check(vkEndCommandBuffer(commands), "vkEndCommandBuffer");
    const VkCommandBuffer whiten = whitening_commands(objects);

    std::vector<std::vector<uint8_t>> drawn;
    for (unsigned run = 0; run < runs; ++run) {
      if (run) submit_once(objects, whiten);
      std::memset(read_back, 0, bytes);
      submit_once(objects, commands);
      drawn.emplace_back(read_back, read_back + bytes);
    }
    return drawn;
  }

  // A draw through a vertex stage, an optional geometry stage and a fragment stage, of the primitives of `topology`
  // made of the positions or of the indices into them, into a target of `layers` layers cleared to transparent black.
  // With `captured_bytes`, the draw captures into buffer 0 of transform feedback, which must then be an extension of
  // the device.
  struct PrimitiveDraw {
    std::vector<std::pair<VkShaderStageFlagBits, Words>> stages;
    VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    std::vector<float> positions;   // Four a vertex, at location 0.
    std::vector<uint32_t> indices;  // A draw of the vertices in their order when empty; kRestart ends a primitive.
    uint32_t count = 0;             // Of the vertices or indices drawn.
    uint32_t instances = 1;
    uint32_t layers = 1;
    uint32_t side = kDrawSide;
    uint32_t captured_bytes = 0;
  };
  static constexpr uint32_t kRestart = UINT32_MAX;
  // The RGBA8 pixels of each layer, row by row from the first, and the bytes captured.
  struct PrimitivesDrawn {
    std::vector<std::vector<uint8_t>> layers;
    std::vector<uint8_t> captured;
  };

  PrimitivesDrawn draw_primitives(const PrimitiveDraw& draw) {
    Objects objects{device_};
    make_layout(objects, {});
    make_target(objects, draw.side, draw.layers);
    std::vector<std::pair<VkShaderStageFlagBits, VkShaderModule>> modules;
    for (const auto& [stage, words] : draw.stages) modules.emplace_back(stage, module_of(objects, words));
    const bool restarts = std::ranges::find(draw.indices, kRestart) != draw.indices.end();
    make_draw_pipeline(objects, modules, {{0, 4, {}}}, draw.topology, restarts, draw.side);
    make_buffer(objects, draw.positions.data(), draw.positions.size() * sizeof(float),
                VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
    const VkBuffer positions = objects.buffers.back();
    make_buffer(objects, draw.indices.data(), draw.indices.size() * sizeof(uint32_t), VK_BUFFER_USAGE_INDEX_BUFFER_BIT);
    const VkBuffer indices = objects.buffers.back();
    PrimitivesDrawn drawn{std::vector<std::vector<uint8_t>>(draw.layers), std::vector<uint8_t>(draw.captured_bytes)};
    const void* captured = make_buffer(
        objects, drawn.captured.data(), drawn.captured.size(),
        draw.captured_bytes ? VK_BUFFER_USAGE_TRANSFORM_FEEDBACK_BUFFER_BIT_EXT : VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    const VkBuffer capture = objects.buffers.back();
    const size_t layer_bytes = size_t(draw.side) * draw.side * 4;
    const std::vector<uint8_t> unread(layer_bytes * draw.layers);
    const auto* read_back = static_cast<const uint8_t*>(
        make_buffer(objects, unread.data(), unread.size(), VK_BUFFER_USAGE_TRANSFER_DST_BIT));

    VkCommandBuffer commands = begin_commands(objects);
    const VkClearValue clear_value{};
    begin_pass(objects, commands, draw.side, clear_value);
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(commands, 0, 1, &positions, &offset);
    const auto device_function = [&](const char* name) {
      const PFN_vkVoidFunction function = vkGetDeviceProcAddr(device_, name);
      if (!function) throw std::runtime_error(std::string("no ") + name);
      return function;
    };
    if (draw.captured_bytes) {
      const VkDeviceSize size = draw.captured_bytes;
      reinterpret_cast<PFN_vkCmdBindTransformFeedbackBuffersEXT>(
          device_function("vkCmdBindTransformFeedbackBuffersEXT"))(commands, 0, 1, &capture, &offset, &size);
      reinterpret_cast<PFN_vkCmdBeginTransformFeedbackEXT>(device_function("vkCmdBeginTransformFeedbackEXT"))(
          commands, 0, 0, nullptr, nullptr);
    }
    if (draw.indices.empty()) {
      vkCmdDraw(commands, draw.count, draw.instances, 0, 0);
    } else {
      vkCmdBindIndexBuffer(commands, indices, 0, VK_INDEX_TYPE_UINT32);
      vkCmdDrawIndexed(commands, draw.count, draw.instances, 0, 0, 0);
    }
    if (draw.captured_bytes) {
      reinterpret_cast<PFN_vkCmdEndTransformFeedbackEXT>(device_function("vkCmdEndTransformFeedbackEXT"))(
          commands, 0, 0, nullptr, nullptr);
    }
    vkCmdEndRenderPass(commands);
    const VkBufferImageCopy region{
        0, 0, 0, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, draw.layers}, {0, 0, 0}, {draw.side, draw.side, 1}};
    vkCmdCopyImageToBuffer(commands, objects.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, objects.buffers.back(), 1,
                           &region);
    submit_and_wait(objects, commands);
    for (uint32_t layer = 0; layer < draw.layers; ++layer)
      drawn.layers[layer].assign(read_back + layer * layer_bytes, read_back + (layer + 1) * layer_bytes);
    if (draw.captured_bytes) std::memcpy(drawn.captured.data(), captured, drawn.captured.size());
    return drawn;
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
    VkRenderPass render_pass = VK_NULL_HANDLE;
    VkFramebuffer framebuffer = VK_NULL_HANDLE;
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
      vkDestroyFramebuffer(device, framebuffer, nullptr);
      vkDestroyRenderPass(device, render_pass, nullptr);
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

  // A vertex buffer of each input's values, converted to its numbers.
  std::vector<VkBuffer> make_vertex_buffers(Objects& objects, const std::vector<VertexInput>& inputs) {
    std::vector<VkBuffer> vertex_buffers;
    for (const VertexInput& input : inputs) {
      std::vector<uint32_t> words(input.values.size());
      for (size_t i = 0; i < words.size(); ++i) {
        const float value = input.values[i];
        words[i] = input.numbers == Numbers::Signed     ? uint32_t(int32_t(value))
                   : input.numbers == Numbers::Unsigned ? uint32_t(value)
                                                        : std::bit_cast<uint32_t>(value);
      }
      make_buffer(objects, words.data(), words.size() * sizeof(uint32_t), VK_BUFFER_USAGE_VERTEX_BUFFER_BIT);
      vertex_buffers.push_back(objects.buffers.back());
    }
    return vertex_buffers;
  }

  // A second command buffer of the pool of begin_commands, which clears the target, left by the pass to be copied, to
  // white.
  VkCommandBuffer whitening_commands(Objects& objects) {
    VkCommandBuffer whiten = begin_pool_commands(objects);
    const VkImageSubresourceRange range{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    VkImageMemoryBarrier to_general{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    to_general.srcAccessMask = VK_ACCESS_TRANSFER_READ_BIT;
    to_general.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    to_general.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    to_general.newLayout = VK_IMAGE_LAYOUT_GENERAL;
    to_general.srcQueueFamilyIndex = to_general.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    to_general.image = objects.image;
    to_general.subresourceRange = range;
    vkCmdPipelineBarrier(whiten, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0,
                         nullptr, 1, &to_general);
    VkClearColorValue white{};
    std::fill(std::begin(white.float32), std::end(white.float32), 1.0f);
    vkCmdClearColorImage(whiten, objects.image, VK_IMAGE_LAYOUT_GENERAL, &white, 1, &range);
    check(vkEndCommandBuffer(whiten), "vkEndCommandBuffer");
    return whiten;
  }

  // Begins the objects' render pass over the whole target, `side` texels a side, cleared to `clear`, with their first
  // pipeline bound.
  static void begin_pass(const Objects& objects, VkCommandBuffer commands, uint32_t side, const VkClearValue& clear) {
    VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    pass.renderPass = objects.render_pass;
    pass.framebuffer = objects.framebuffer;
    pass.renderArea = {{0, 0}, {side, side}};
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    vkCmdBeginRenderPass(commands, &pass, VK_SUBPASS_CONTENTS_INLINE);
    vkCmdBindPipeline(commands, VK_PIPELINE_BIND_POINT_GRAPHICS, objects.pipelines.front());
  }

  // Submits the command buffer and waits for it, through the fence of the objects, made by the first call.
  void submit_once(Objects& objects, VkCommandBuffer commands) {
    if (!objects.fence) {
      VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      check(vkCreateFence(device_, &fence_info, nullptr, &objects.fence), "fence");
    }
    check(vkResetFences(device_, 1, &objects.fence), "vkResetFences");
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    check(vkQueueSubmit(queue_, 1, &submit, objects.fence), "vkQueueSubmit");
    check(vkWaitForFences(device_, 1, &objects.fence, VK_TRUE, kForever), "vkWaitForFences");
  }

  // The set layout of the bindings, and a pipeline layout of that set alone.
  void make_layout(Objects& objects, const std::vector<VkDescriptorSetLayoutBinding>& bindings) {
    VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    set_info.bindingCount = uint32_t(bindings.size());
    set_info.pBindings = bindings.data();
    check(vkCreateDescriptorSetLayout(device_, &set_info, nullptr, &objects.set_layout), "set layout");
    VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    layout_info.setLayoutCount = 1;
    layout_info.pSetLayouts = &objects.set_layout;
    check(vkCreatePipelineLayout(device_, &layout_info, nullptr, &objects.layout), "pipeline layout");
  }

  VkShaderModule module_of(Objects& objects, const Words& code) {
    VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    module_info.codeSize = code.size() * sizeof(uint32_t);
    module_info.pCode = code.data();
    check(vkCreateShaderModule(device_, &module_info, nullptr, &objects.modules.emplace_back()), "shader module");
    return objects.modules.back();
  }

  // The one set of the layout, from a pool of the sizes.
  VkDescriptorSet make_set(Objects& objects, std::span<const VkDescriptorPoolSize> sizes) {
    VkDescriptorPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
    pool_info.maxSets = 1;
    pool_info.poolSizeCount = uint32_t(sizes.size());
    pool_info.pPoolSizes = sizes.data();
    check(vkCreateDescriptorPool(device_, &pool_info, nullptr, &objects.descriptor_pool), "descriptor pool");
    VkDescriptorSetAllocateInfo allocate_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
    allocate_info.descriptorPool = objects.descriptor_pool;
    allocate_info.descriptorSetCount = 1;
    allocate_info.pSetLayouts = &objects.set_layout;
    VkDescriptorSet set = VK_NULL_HANDLE;
    check(vkAllocateDescriptorSets(device_, &allocate_info, &set), "descriptor set");
    return set;
  }

  // One descriptor of the set, of a buffer or of an image.
  void write_one_descriptor(VkDescriptorSet set, uint32_t binding, VkDescriptorType type,
                            const VkDescriptorBufferInfo* buffer, const VkDescriptorImageInfo* image_info) {
    VkWriteDescriptorSet write{VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET};
    write.dstSet = set;
    write.dstBinding = binding;
    write.descriptorCount = 1;
    write.descriptorType = type;
    write.pBufferInfo = buffer;
    write.pImageInfo = image_info;
    vkUpdateDescriptorSets(device_, 1, &write, 0, nullptr);
  }

  // A command buffer of a pool of its own, begun.
  VkCommandBuffer begin_commands(Objects& objects) {
    VkCommandPoolCreateInfo command_pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    check(vkCreateCommandPool(device_, &command_pool_info, nullptr, &objects.command_pool), "command pool");
    return begin_pool_commands(objects);
  }

  // Another primary command buffer of the pool that begin_commands made, begun.
  VkCommandBuffer begin_pool_commands(Objects& objects) {
    VkCommandBufferAllocateInfo commands_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    commands_info.commandPool = objects.command_pool;
    commands_info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    commands_info.commandBufferCount = 1;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    check(vkAllocateCommandBuffers(device_, &commands_info, &commands), "command buffer");
    VkCommandBufferBeginInfo begin_info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    check(vkBeginCommandBuffer(commands, &begin_info), "vkBeginCommandBuffer");
    return commands;
  }

  void submit_and_wait(Objects& objects, VkCommandBuffer commands) {
    check(vkEndCommandBuffer(commands), "vkEndCommandBuffer");
    VkFenceCreateInfo fence_info{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    check(vkCreateFence(device_, &fence_info, nullptr, &objects.fence), "fence");
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    check(vkQueueSubmit(queue_, 1, &submit, objects.fence), "vkQueueSubmit");
    check(vkWaitForFences(device_, 1, &objects.fence, VK_TRUE, kForever), "vkWaitForFences");
  }

  // The RGBA8 colour target of a draw, `side` texels a side in `layers` layers, with its view, a render pass that
  // clears it and leaves it to be copied, and a framebuffer of it.
  void make_target(Objects& objects, uint32_t side, uint32_t layers) {
    VkImageCreateInfo image = square_image(
        kDrawFormat, side,
        VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT);
    image.arrayLayers = layers;
    make_image_and_view(objects, image);
    const VkAttachmentDescription attachment{0,
                                             kDrawFormat,
                                             VK_SAMPLE_COUNT_1_BIT,
                                             VK_ATTACHMENT_LOAD_OP_CLEAR,
                                             VK_ATTACHMENT_STORE_OP_STORE,
                                             VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                             VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                             VK_IMAGE_LAYOUT_UNDEFINED,
                                             VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL};
    const VkAttachmentReference colour{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &colour;
    // The copy after the pass waits for the colour writes.
    const VkSubpassDependency after{0,
                                    VK_SUBPASS_EXTERNAL,
                                    VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                    VK_PIPELINE_STAGE_TRANSFER_BIT,
                                    VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                    VK_ACCESS_TRANSFER_READ_BIT,
                                    0};
    VkRenderPassCreateInfo pass_info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    pass_info.attachmentCount = 1;
    pass_info.pAttachments = &attachment;
    pass_info.subpassCount = 1;
    pass_info.pSubpasses = &subpass;
    pass_info.dependencyCount = 1;
    pass_info.pDependencies = &after;
    check(vkCreateRenderPass(device_, &pass_info, nullptr, &objects.render_pass), "vkCreateRenderPass");
    VkFramebufferCreateInfo framebuffer_info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    framebuffer_info.renderPass = objects.render_pass;
    framebuffer_info.attachmentCount = 1;
    framebuffer_info.pAttachments = &objects.view;
    framebuffer_info.width = framebuffer_info.height = side;
    framebuffer_info.layers = layers;
    check(vkCreateFramebuffer(device_, &framebuffer_info, nullptr, &objects.framebuffer), "vkCreateFramebuffer");
  }

  // The pipeline of the stages, which draws the primitives of the topology over the whole target, each input from a
  // vertex buffer of its own at the binding of its location.
  void make_draw_pipeline(Objects& objects,
                          const std::vector<std::pair<VkShaderStageFlagBits, VkShaderModule>>& modules,
                          const std::vector<VertexInput>& inputs, VkPrimitiveTopology topology, bool primitive_restart,
                          uint32_t side) {
    // By the kind of numbers, then by the count of components.
    constexpr VkFormat kFormats[][4] = {
        {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT, VK_FORMAT_R32G32B32A32_SFLOAT},
        {VK_FORMAT_R32_SINT, VK_FORMAT_R32G32_SINT, VK_FORMAT_R32G32B32_SINT, VK_FORMAT_R32G32B32A32_SINT},
        {VK_FORMAT_R32_UINT, VK_FORMAT_R32G32_UINT, VK_FORMAT_R32G32B32_UINT, VK_FORMAT_R32G32B32A32_UINT}};
    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
    for (const VertexInput& input : inputs) {
      const auto& formats = kFormats[size_t(input.numbers)];
      const uint32_t components = std::clamp<uint32_t>(input.components, 1, std::size(formats));
      bindings.push_back({input.location, uint32_t(components * sizeof(uint32_t)),
                          input.per_instance ? VK_VERTEX_INPUT_RATE_INSTANCE : VK_VERTEX_INPUT_RATE_VERTEX});
      attributes.push_back({input.location, input.location, formats[components - 1], 0});
    }
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    for (const auto& [stage, module] : modules) {
      stages.push_back(
          {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, stage, module, "main", nullptr});
    }
    VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    vertex_input.vertexBindingDescriptionCount = uint32_t(bindings.size());
    vertex_input.pVertexBindingDescriptions = bindings.data();
    vertex_input.vertexAttributeDescriptionCount = uint32_t(attributes.size());
    vertex_input.pVertexAttributeDescriptions = attributes.data();
    VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = topology;
    assembly.primitiveRestartEnable = primitive_restart;
    const VkViewport viewport{0, 0, float(side), float(side), 0, 1};
    const VkRect2D scissor{{0, 0}, {side, side}};
    VkPipelineViewportStateCreateInfo viewport_state{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    viewport_state.viewportCount = viewport_state.scissorCount = 1;
    viewport_state.pViewports = &viewport;
    viewport_state.pScissors = &scissor;
    VkPipelineTessellationStateCreateInfo tessellation{VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO};
    tessellation.patchControlPoints = kPatchVertices;
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.lineWidth = 1;
    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    constexpr VkColorComponentFlags kAllChannels = 0xF;
    const VkPipelineColorBlendAttachmentState blend_target{.colorWriteMask = kAllChannels};
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = 1;
    blend.pAttachments = &blend_target;
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = uint32_t(stages.size());
    info.pStages = stages.data();
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    if (topology == VK_PRIMITIVE_TOPOLOGY_PATCH_LIST) info.pTessellationState = &tessellation;
    info.pViewportState = &viewport_state;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.layout = objects.layout;
    info.renderPass = objects.render_pass;
    check(vkCreateGraphicsPipelines(device_, VK_NULL_HANDLE, 1, &info, nullptr, &objects.pipelines.emplace_back()),
          "graphics pipeline");
  }

  // A mapped, host-coherent buffer of the usage that holds the bytes.
  void* make_buffer(Objects& objects, const void* bytes, size_t size, VkBufferUsageFlags usage) {
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = std::max<size_t>(size, sizeof(uint32_t));
    info.usage = usage;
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
    if (size) std::memcpy(data, bytes, size);
    return data;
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
    return make_image_and_view(objects, square_image(format, kImageSide, VK_IMAGE_USAGE_STORAGE_BIT));
  }

  // A two-dimensional image of one level and layer, `side` texels a side.
  static VkImageCreateInfo square_image(VkFormat format, uint32_t side, VkImageUsageFlags usage) {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = format;
    info.extent = {side, side, 1};
    info.mipLevels = info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    return info;
  }

  // The image of `info` in memory of its own, and a view of all of it.
  VkImageView make_image_and_view(Objects& objects, const VkImageCreateInfo& info) {
    check(vkCreateImage(device_, &info, nullptr, &objects.image), "vkCreateImage");
    VkMemoryRequirements requirements;
    vkGetImageMemoryRequirements(device_, objects.image, &requirements);
    check(vkBindImageMemory(device_, objects.image, allocate(objects, requirements, 0), 0), "vkBindImageMemory");
    VkImageViewCreateInfo view_info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view_info.image = objects.image;
    view_info.viewType = info.arrayLayers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = info.format;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, info.arrayLayers};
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

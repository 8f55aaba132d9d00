// What recording and submitting draws costs the application's thread, through the driver's Vulkan entries as the
// loader reaches them. The GPU's work runs outside the measurements.
//
// Beside the timings the program judges a recorded vkCmdDraw with unchanged state in instructions and in heap
// allocations, at a few and at many draws a command buffer: instructions are counted by running this program again
// under callgrind, which counts only between the client requests around the draws; allocations are counted here, by a
// hook on the C heap that counts the calls of the recording thread. A recorded vkCmdDraw is also timed, in the CPU time
// of its thread. vkQueueSubmit is timed, in the CPU time of its thread, for each command buffer that it takes, at 1, 16
// and 256 command buffers of one pass each, less what the timer itself costs each submission. Each count of draws or of
// command buffers is measured in repetitions that run in a random order among those of the other counts, so that a
// change of the machine's load falls on all of them alike, and its time is the median of its repetitions.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench/calls.h"
#include "bench/report.h"
#include "bench/shaders/draw_bench_frag.h"
#include "bench/shaders/draw_bench_vert.h"
#include "tests/vulkan/icd_entries.h"

namespace {

void check(VkResult result, const char* what) {
  if (result != VK_SUCCESS) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(result));
}

constexpr uint32_t kTargetSize = 16;
constexpr VkFormat kFormat = VK_FORMAT_R8G8B8A8_UNORM;
constexpr int64_t kFewDraws = 100, kManyDraws = 100'000;
constexpr int64_t kFewBuffers = 1, kSomeBuffers = 16, kManyBuffers = 256;
// Each repetition of a count submits this many command buffers in all, so that the largest count is still several
// submissions; the repetitions give the median and its spread.
constexpr int64_t kSubmittedBuffers = kManyBuffers * 8;
constexpr int kSubmitRepetitions = 15;
// A repetition at the larger count of draws is a single recording of tens of milliseconds, whose writes stream through
// memory that the rest of the machine shares: its median is taken, as is the smaller count's.
constexpr int kRecordRepetitions = 9;

// A device with a render pass over a small colour target, and a graphics pipeline that draws a triangle from the
// vertex number alone.
class DrawDevice {
 public:
  DrawDevice() {
    VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    check(QUOR_ICD(instance_, vkCreateInstance)(&instance_info, nullptr, &instance_), "vkCreateInstance");
    allocate_buffers_ = entry<PFN_vkAllocateCommandBuffers>("vkAllocateCommandBuffers");
    free_buffers_ = entry<PFN_vkFreeCommandBuffers>("vkFreeCommandBuffers");
    reset_buffer_ = entry<PFN_vkResetCommandBuffer>("vkResetCommandBuffer");
    begin_buffer_ = entry<PFN_vkBeginCommandBuffer>("vkBeginCommandBuffer");
    end_buffer_ = entry<PFN_vkEndCommandBuffer>("vkEndCommandBuffer");
    begin_pass_ = entry<PFN_vkCmdBeginRenderPass>("vkCmdBeginRenderPass");
    end_pass_ = entry<PFN_vkCmdEndRenderPass>("vkCmdEndRenderPass");
    bind_pipeline_ = entry<PFN_vkCmdBindPipeline>("vkCmdBindPipeline");
    draw_ = entry<PFN_vkCmdDraw>("vkCmdDraw");
    submit_ = entry<PFN_vkQueueSubmit>("vkQueueSubmit");
    queue_wait_idle_ = entry<PFN_vkQueueWaitIdle>("vkQueueWaitIdle");
    uint32_t count = 1;
    VkPhysicalDevice physical_device;
    check(entry<PFN_vkEnumeratePhysicalDevices>("vkEnumeratePhysicalDevices")(instance_, &count, &physical_device),
          "vkEnumeratePhysicalDevices");
    const float priority = 1;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue};
    check(entry<PFN_vkCreateDevice>("vkCreateDevice")(physical_device, &device_info, nullptr, &device_),
          "vkCreateDevice");
    entry<PFN_vkGetDeviceQueue>("vkGetDeviceQueue")(device_, 0, 0, &queue_);
    make_target(physical_device);
    make_pass();
    make_pipeline();
    VkCommandPoolCreateInfo pool_info{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO, nullptr,
                                      VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT, 0};
    check(entry<PFN_vkCreateCommandPool>("vkCreateCommandPool")(device_, &pool_info, nullptr, &pool_),
          "vkCreateCommandPool");
  }
  ~DrawDevice() {
    wait_idle();
    entry<PFN_vkDestroyCommandPool>("vkDestroyCommandPool")(device_, pool_, nullptr);
    entry<PFN_vkDestroyPipeline>("vkDestroyPipeline")(device_, pipeline_, nullptr);
    entry<PFN_vkDestroyPipelineLayout>("vkDestroyPipelineLayout")(device_, layout_, nullptr);
    for (VkShaderModule module : modules_)
      entry<PFN_vkDestroyShaderModule>("vkDestroyShaderModule")(device_, module, nullptr);
    entry<PFN_vkDestroyFramebuffer>("vkDestroyFramebuffer")(device_, framebuffer_, nullptr);
    entry<PFN_vkDestroyRenderPass>("vkDestroyRenderPass")(device_, render_pass_, nullptr);
    entry<PFN_vkDestroyImageView>("vkDestroyImageView")(device_, view_, nullptr);
    entry<PFN_vkDestroyImage>("vkDestroyImage")(device_, image_, nullptr);
    entry<PFN_vkFreeMemory>("vkFreeMemory")(device_, memory_, nullptr);
    entry<PFN_vkDestroyDevice>("vkDestroyDevice")(device_, nullptr);
    entry<PFN_vkDestroyInstance>("vkDestroyInstance")(instance_, nullptr);
  }
  DrawDevice(const DrawDevice&) = delete;
  DrawDevice& operator=(const DrawDevice&) = delete;

  std::vector<VkCommandBuffer> allocate(uint32_t count) const {
    std::vector<VkCommandBuffer> buffers(count);
    VkCommandBufferAllocateInfo info{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO, nullptr, pool_,
                                     VK_COMMAND_BUFFER_LEVEL_PRIMARY, count};
    check(allocate_buffers_(device_, &info, buffers.data()), "vkAllocateCommandBuffers");
    return buffers;
  }
  void free(std::span<const VkCommandBuffer> buffers) const {
    free_buffers_(device_, pool_, uint32_t(buffers.size()), buffers.data());
  }

  // Begins the command buffer again, and the pass in it, with the pipeline bound.
  void begin(VkCommandBuffer buffer) const {
    check(reset_buffer_(buffer, 0), "vkResetCommandBuffer");
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    check(begin_buffer_(buffer, &begin), "vkBeginCommandBuffer");
    VkClearValue clear{};
    VkRenderPassBeginInfo pass{VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO};
    pass.renderPass = render_pass_;
    pass.framebuffer = framebuffer_;
    pass.renderArea = {{0, 0}, {kTargetSize, kTargetSize}};
    pass.clearValueCount = 1;
    pass.pClearValues = &clear;
    begin_pass_(buffer, &pass, VK_SUBPASS_CONTENTS_INLINE);
    bind_pipeline_(buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline_);
  }
  void draw(VkCommandBuffer buffer) const { draw_(buffer, 3, 1, 0, 0); }
  void end(VkCommandBuffer buffer) const {
    end_pass_(buffer);
    check(end_buffer_(buffer), "vkEndCommandBuffer");
  }

  void submit(std::span<const VkCommandBuffer> buffers) const {
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.commandBufferCount = uint32_t(buffers.size());
    info.pCommandBuffers = buffers.data();
    check(submit_(queue_, 1, &info, VK_NULL_HANDLE), "vkQueueSubmit");
  }
  void wait_idle() const { check(queue_wait_idle_(queue_), "vkQueueWaitIdle"); }

 private:
  template <typename Function>
  Function entry(const char* name) const {
    auto function = reinterpret_cast<Function>(vk_icdGetInstanceProcAddr(instance_, name));
    if (!function) throw std::runtime_error(std::string("the driver has no ") + name);
    return function;
  }

  void make_target(VkPhysicalDevice physical_device) {
    VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = kFormat;
    info.extent = {kTargetSize, kTargetSize, 1};
    info.mipLevels = info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    check(entry<PFN_vkCreateImage>("vkCreateImage")(device_, &info, nullptr, &image_), "vkCreateImage");
    VkMemoryRequirements requirements;
    entry<PFN_vkGetImageMemoryRequirements>("vkGetImageMemoryRequirements")(device_, image_, &requirements);
    VkPhysicalDeviceMemoryProperties properties;
    entry<PFN_vkGetPhysicalDeviceMemoryProperties>("vkGetPhysicalDeviceMemoryProperties")(physical_device, &properties);
    VkMemoryAllocateInfo allocate{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, nullptr, requirements.size, 0};
    while (allocate.memoryTypeIndex < properties.memoryTypeCount &&
           !(requirements.memoryTypeBits >> allocate.memoryTypeIndex & 1))
      ++allocate.memoryTypeIndex;
    check(entry<PFN_vkAllocateMemory>("vkAllocateMemory")(device_, &allocate, nullptr, &memory_), "vkAllocateMemory");
    check(entry<PFN_vkBindImageMemory>("vkBindImageMemory")(device_, image_, memory_, 0), "vkBindImageMemory");
    VkImageViewCreateInfo view_info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    view_info.image = image_;
    view_info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    view_info.format = kFormat;
    view_info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    check(entry<PFN_vkCreateImageView>("vkCreateImageView")(device_, &view_info, nullptr, &view_), "vkCreateImageView");
  }

  void make_pass() {
    const VkAttachmentDescription target{0,
                                         kFormat,
                                         VK_SAMPLE_COUNT_1_BIT,
                                         VK_ATTACHMENT_LOAD_OP_CLEAR,
                                         VK_ATTACHMENT_STORE_OP_STORE,
                                         VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                         VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                         VK_IMAGE_LAYOUT_UNDEFINED,
                                         VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    const VkAttachmentReference reference{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &reference;
    VkRenderPassCreateInfo info{VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO};
    info.attachmentCount = 1;
    info.pAttachments = &target;
    info.subpassCount = 1;
    info.pSubpasses = &subpass;
    check(entry<PFN_vkCreateRenderPass>("vkCreateRenderPass")(device_, &info, nullptr, &render_pass_),
          "vkCreateRenderPass");
    VkFramebufferCreateInfo framebuffer_info{VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO};
    framebuffer_info.renderPass = render_pass_;
    framebuffer_info.attachmentCount = 1;
    framebuffer_info.pAttachments = &view_;
    framebuffer_info.width = framebuffer_info.height = kTargetSize;
    framebuffer_info.layers = 1;
    check(entry<PFN_vkCreateFramebuffer>("vkCreateFramebuffer")(device_, &framebuffer_info, nullptr, &framebuffer_),
          "vkCreateFramebuffer");
  }

  VkShaderModule module_of(std::span<const uint32_t> code) {
    VkShaderModuleCreateInfo info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO, nullptr, 0, code.size_bytes(),
                                  code.data()};
    VkShaderModule module = VK_NULL_HANDLE;
    check(entry<PFN_vkCreateShaderModule>("vkCreateShaderModule")(device_, &info, nullptr, &module),
          "vkCreateShaderModule");
    return modules_.emplace_back(module);
  }

  void make_pipeline() {
    VkPipelineLayoutCreateInfo layout_info{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    check(entry<PFN_vkCreatePipelineLayout>("vkCreatePipelineLayout")(device_, &layout_info, nullptr, &layout_),
          "vkCreatePipelineLayout");
    const VkPipelineShaderStageCreateInfo stages[2] = {
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_VERTEX_BIT,
         module_of(k_draw_bench_vert), "main", nullptr},
        {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO, nullptr, 0, VK_SHADER_STAGE_FRAGMENT_BIT,
         module_of(k_draw_bench_frag), "main", nullptr}};
    const VkPipelineVertexInputStateCreateInfo vertex_input{VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO};
    VkPipelineInputAssemblyStateCreateInfo assembly{VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO};
    assembly.topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    const VkViewport viewport{0, 0, float(kTargetSize), float(kTargetSize), 0, 1};
    const VkRect2D scissor{{0, 0}, {kTargetSize, kTargetSize}};
    VkPipelineViewportStateCreateInfo viewport_state{VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO};
    viewport_state.viewportCount = viewport_state.scissorCount = 1;
    viewport_state.pViewports = &viewport;
    viewport_state.pScissors = &scissor;
    VkPipelineRasterizationStateCreateInfo raster{VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO};
    raster.lineWidth = 1;
    VkPipelineMultisampleStateCreateInfo multisample{VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO};
    multisample.rasterizationSamples = VK_SAMPLE_COUNT_1_BIT;
    const VkPipelineColorBlendAttachmentState writes{.colorWriteMask = 0xF};
    VkPipelineColorBlendStateCreateInfo blend{VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO};
    blend.attachmentCount = 1;
    blend.pAttachments = &writes;
    VkGraphicsPipelineCreateInfo info{VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO};
    info.stageCount = 2;
    info.pStages = stages;
    info.pVertexInputState = &vertex_input;
    info.pInputAssemblyState = &assembly;
    info.pViewportState = &viewport_state;
    info.pRasterizationState = &raster;
    info.pMultisampleState = &multisample;
    info.pColorBlendState = &blend;
    info.layout = layout_;
    info.renderPass = render_pass_;
    check(entry<PFN_vkCreateGraphicsPipelines>("vkCreateGraphicsPipelines")(device_, VK_NULL_HANDLE, 1, &info, nullptr,
                                                                            &pipeline_),
          "vkCreateGraphicsPipelines");
  }

  VkInstance instance_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  VkImage image_ = VK_NULL_HANDLE;
  VkDeviceMemory memory_ = VK_NULL_HANDLE;
  VkImageView view_ = VK_NULL_HANDLE;
  VkRenderPass render_pass_ = VK_NULL_HANDLE;
  VkFramebuffer framebuffer_ = VK_NULL_HANDLE;
  std::vector<VkShaderModule> modules_;
  VkPipelineLayout layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  // The entries that the measured loops call, looked up once the instance exists.
  PFN_vkAllocateCommandBuffers allocate_buffers_ = nullptr;
  PFN_vkFreeCommandBuffers free_buffers_ = nullptr;
  PFN_vkResetCommandBuffer reset_buffer_ = nullptr;
  PFN_vkBeginCommandBuffer begin_buffer_ = nullptr;
  PFN_vkEndCommandBuffer end_buffer_ = nullptr;
  PFN_vkCmdBeginRenderPass begin_pass_ = nullptr;
  PFN_vkCmdEndRenderPass end_pass_ = nullptr;
  PFN_vkCmdBindPipeline bind_pipeline_ = nullptr;
  PFN_vkCmdDraw draw_ = nullptr;
  PFN_vkQueueSubmit submit_ = nullptr;
  PFN_vkQueueWaitIdle queue_wait_idle_ = nullptr;
};

const DrawDevice& device() {
  static const DrawDevice* device = new DrawDevice;
  return *device;
}

// The argument is the number of draws in a command buffer. Beginning and ending it are not timed.
void RecordDraws(benchmark::State& state) {
  const DrawDevice& owner = device();
  const VkCommandBuffer buffer = owner.allocate(1)[0];
  const auto record = [&] {
    for (int64_t draw = 0; draw < state.range(); ++draw) owner.draw(buffer);
  };
  // Untimed: the first recording grows the memory that later recordings reuse.
  owner.begin(buffer);
  record();
  owner.end(buffer);
  while (state.KeepRunningBatch(state.range())) {
    state.PauseTiming();
    owner.begin(buffer);
    state.ResumeTiming();
    record();
    state.PauseTiming();
    owner.end(buffer);
    state.ResumeTiming();
  }
  owner.free({&buffer, 1});
}
BENCHMARK(RecordDraws)->Arg(kFewDraws)->Arg(kManyDraws)->Iterations(kManyDraws)->Repetitions(kRecordRepetitions);

// `count` command buffers of one pass of one draw each, submitted once and waited for.
std::vector<VkCommandBuffer> submitted_passes(const DrawDevice& owner, int64_t count) {
  const std::vector<VkCommandBuffer> buffers = owner.allocate(uint32_t(count));
  for (VkCommandBuffer buffer : buffers) {
    owner.begin(buffer);
    owner.draw(buffer);
    owner.end(buffer);
  }
  owner.submit(buffers);
  owner.wait_idle();
  return buffers;
}

// The argument is the number of command buffers that one vkQueueSubmit takes, each a pass of one draw. Waiting for
// the GPU is not timed. Each submission follows the end of the wait for the one before at once, as in an application
// that waits for its work before it submits more, and finds the back-end thread awake.
void SubmitCommandBuffers(benchmark::State& state) {
  const DrawDevice& owner = device();
  const std::vector<VkCommandBuffer> buffers = submitted_passes(owner, state.range());
  while (state.KeepRunningBatch(state.range())) {
    owner.submit(buffers);
    state.PauseTiming();
    owner.wait_idle();
    state.ResumeTiming();
  }
  owner.free(buffers);
}
// The counts of command buffers a submission, each measured over the same number of command buffers, and as often.
void of_each_buffer_count(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(kFewBuffers)->Arg(kSomeBuffers)->Arg(kManyBuffers);
  benchmark->Iterations(kSubmittedBuffers)->Repetitions(kSubmitRepetitions)->Unit(benchmark::kMicrosecond);
}
BENCHMARK(SubmitCommandBuffers)->Apply(of_each_buffer_count);

// The same loop as the submissions', with the submission made while the timer is paused, so that nothing lies
// between resuming and pausing: the timer reads the thread's CPU clock, a system call, and part of each read falls
// within the time that it measures. That part is dearer when the resume follows a wait for the GPU, as it does in the
// submissions' loop, than when the reads follow one another (at one command buffer a submission, about 0.8 us against
// 0.5), so the wait is part of this loop too. The pause here follows the resume at once, where the submissions'
// follows a submission: what is taken away is still no more than what the timer costs them.
void PauseAndResume(benchmark::State& state) {
  const DrawDevice& owner = device();
  const std::vector<VkCommandBuffer> buffers = submitted_passes(owner, state.range());
  while (state.KeepRunningBatch(state.range())) {
    state.PauseTiming();
    owner.submit(buffers);
    owner.wait_idle();
    state.ResumeTiming();
  }
  owner.free(buffers);
}
BENCHMARK(PauseAndResume)->Apply(of_each_buffer_count);

// How many draws each cost measurement averages over. The first recording is not measured: it grows the memory that
// later recordings reuse.
constexpr int64_t kMeasuredDraws = 2'000;
constexpr int kWarmRecordings = 1;

constexpr double kInstructionTarget = 2'000, kAllocationTarget = 0;

int64_t recordings_for(int64_t draws) { return std::max<int64_t>(1, kMeasuredDraws / draws); }

// Records the warm recordings and then `recordings` of `draws` draws each, and calls `begin` and `end` around the
// draws of each measured one.
template <typename Begin, typename End>
void record_measured(int64_t draws, int64_t recordings, Begin begin, End end) {
  const DrawDevice& owner = device();
  const VkCommandBuffer buffer = owner.allocate(1)[0];
  for (int64_t recording = 0; recording < kWarmRecordings + recordings; ++recording) {
    const bool measured = recording >= kWarmRecordings;
    owner.begin(buffer);
    if (measured) begin();
    for (int64_t draw = 0; draw < draws; ++draw) owner.draw(buffer);
    if (measured) end();
    owner.end(buffer);
  }
  owner.free({&buffer, 1});
}

double allocations_per_draw(int64_t draws) {
  const int64_t recordings = recordings_for(draws);
  uint64_t total = 0;
  record_measured(draws, recordings, bench::calls::begin_counting, [&] { total += bench::calls::end_counting(); });
  return double(total) / double(draws * recordings);
}

// The child's side: callgrind counts the instructions between the requests, each thread in its own file.
void run_instrumented(int64_t draws) {
  record_measured(draws, recordings_for(draws), bench::calls::begin_instructions, bench::calls::end_instructions);
}

std::string a_command_buffer(int64_t draws) { return ", " + std::to_string(draws) + " a command buffer"; }

bench::Reading instructions(int64_t draws) {
  return bench::instructions_per_call("instructions of a recorded vkCmdDraw" + a_command_buffer(draws),
                                      bench::calls::instructions_of_measured_child(draws),
                                      double(draws * recordings_for(draws)));
}

bench::Reading mallocs(int64_t draws) {
  return bench::allocations_per_call("mallocs of a recorded vkCmdDraw" + a_command_buffer(draws),
                                     allocations_per_draw(draws));
}

bench::Reading draw_time(const bench::Results& results, int64_t draws) {
  return results.cpu_time("time of a recorded vkCmdDraw" + a_command_buffer(draws),
                          "RecordDraws/" + std::to_string(draws) + "/iterations:" + std::to_string(kManyDraws) +
                              "/repeats:" + std::to_string(kRecordRepetitions));
}

std::string of_buffers(int64_t buffers) {
  return "/" + std::to_string(buffers) + "/iterations:" + std::to_string(kSubmittedBuffers) +
         "/repeats:" + std::to_string(kSubmitRepetitions);
}

bench::Reading timer_time(const bench::Results& results, int64_t buffers) {
  return results.cpu_time("the timer's time of a command buffer, " + std::to_string(buffers) + " a submission",
                          "PauseAndResume" + of_buffers(buffers));
}

// What the timer costs is taken away; without its measurement the time is missing.
bench::Reading submit_time(const bench::Results& results, int64_t buffers) {
  return bench::less(
      results.cpu_time("vkQueueSubmit's time of a command buffer, " + std::to_string(buffers) + " a submission",
                       "SubmitCommandBuffers" + of_buffers(buffers)),
      timer_time(results, buffers));
}

// vkQueueSubmit's time of a command buffer is the same at every count: each count's time is shown, and the dearest
// is judged against the cheapest, so that every pair lies within the bound.
void judge_submit_times(const bench::Results& results, std::vector<bench::Line>& lines) {
  constexpr bench::Target kSameTime = bench::ratio_at_most(1.25);
  const bench::Reading times[] = {submit_time(results, kFewBuffers), submit_time(results, kSomeBuffers),
                                  submit_time(results, kManyBuffers)};
  for (int64_t buffers : {kFewBuffers, kSomeBuffers, kManyBuffers})
    lines.push_back({timer_time(results, buffers), std::nullopt, std::nullopt});
  for (const bench::Reading& time : times) lines.push_back({time, std::nullopt, std::nullopt});
  const bench::Reading* cheapest = &times[0];
  const bench::Reading* dearest = &times[0];
  for (const bench::Reading& time : times) {
    // A missing time is shown as the measurement, which leaves the line unjudged.
    if (!time.quantity) {
      lines.push_back({time, times[0], kSameTime});
      return;
    }
    if (time.quantity->value < cheapest->quantity->value) cheapest = &time;
    if (time.quantity->value > dearest->quantity->value) dearest = &time;
  }
  lines.push_back({*dearest, *cheapest, kSameTime});
}

std::vector<bench::Line> judge(const bench::Results& results) {
  const bench::Reading few = instructions(kFewDraws), many = instructions(kManyDraws);
  std::vector<bench::Line> lines = {
      {few, std::nullopt, bench::value_at_most(kInstructionTarget)},
      {many, std::nullopt, bench::value_at_most(kInstructionTarget)},
      {many, few, bench::kSameCount},
      {mallocs(kFewDraws), std::nullopt, bench::value_at_most(kAllocationTarget)},
      {mallocs(kManyDraws), std::nullopt, bench::value_at_most(kAllocationTarget)},
      {draw_time(results, kManyDraws), draw_time(results, kFewDraws), bench::kLinear},
  };
  judge_submit_times(results, lines);
  return lines;
}

// The repetitions of the submissions run in a random order; an option on the command line still takes precedence.
int run_interleaved(int count, char** arguments) {
  static char interleaving[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> with_interleaving(arguments, arguments + count);
  with_interleaving.insert(with_interleaving.begin() + std::min(count, 1), interleaving);
  with_interleaving.push_back(nullptr);
  return bench::run(count + 1, with_interleaving.data(), judge);
}

}  // namespace

int main(int argc, char** argv) { return bench::calls::run_or_measure(argc, argv, run_instrumented, run_interleaved); }

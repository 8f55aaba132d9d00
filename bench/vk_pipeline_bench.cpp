// What a warm pipeline cache saves: creating a compute pipeline whose stage the cache holds, against creating it with
// an empty cache, which compiles the stage. Both go through the driver's Vulkan entries, as the loader reaches them.
//
// Pipeline creation fails after its stages are compiled or found, as linking them into a program is not built yet;
// what is timed is all that comes before. A stage that the compiler refuses makes both measurements missing.

#include <benchmark/benchmark.h>
#include <vulkan/vk_icd.h>
#include <vulkan/vulkan.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "bench/report.h"
#include "bench/shaders/pipeline_bench_comp.h"

extern "C" {
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL vk_icdGetInstanceProcAddr(VkInstance instance, const char* pName);
}

namespace {

// Creation stops after the compile with this result until linking is built.
constexpr VkResult kLinkNotBuilt = VK_ERROR_FEATURE_NOT_PRESENT;

#define DRIVER(name) reinterpret_cast<PFN_##name>(vk_icdGetInstanceProcAddr(instance, #name))

void check(VkResult result, const char* what) {
  if (result != VK_SUCCESS) throw std::runtime_error(std::string(what) + " failed: " + std::to_string(result));
}

struct Device {
  Device() {
    VkInstanceCreateInfo instance_info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    check(DRIVER(vkCreateInstance)(&instance_info, nullptr, &instance), "vkCreateInstance");
    uint32_t count = 1;
    VkPhysicalDevice physical_device;
    check(DRIVER(vkEnumeratePhysicalDevices)(instance, &count, &physical_device), "vkEnumeratePhysicalDevices");
    const float priority = 1;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, 0, 1, &priority};
    VkDeviceCreateInfo device_info{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO, nullptr, 0, 1, &queue};
    check(DRIVER(vkCreateDevice)(physical_device, &device_info, nullptr, &device), "vkCreateDevice");

    VkShaderModuleCreateInfo module_info{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    module_info.codeSize = sizeof(kComputeShader);
    module_info.pCode = kComputeShader;
    check(DRIVER(vkCreateShaderModule)(device, &module_info, nullptr, &module), "vkCreateShaderModule");
    VkDescriptorSetLayoutBinding values{0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_COMPUTE_BIT};
    VkDescriptorSetLayoutCreateInfo set_info{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO, nullptr, 0, 1,
                                             &values};
    check(DRIVER(vkCreateDescriptorSetLayout)(device, &set_info, nullptr, &set_layout), "vkCreateDescriptorSetLayout");
    VkPushConstantRange scale{VK_SHADER_STAGE_COMPUTE_BIT, 0, 16};
    VkPipelineLayoutCreateInfo layout_info{
        VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO, nullptr, 0, 1, &set_layout, 1, &scale};
    check(DRIVER(vkCreatePipelineLayout)(device, &layout_info, nullptr, &layout), "vkCreatePipelineLayout");
  }
  ~Device() {
    DRIVER(vkDestroyPipelineLayout)(device, layout, nullptr);
    DRIVER(vkDestroyDescriptorSetLayout)(device, set_layout, nullptr);
    DRIVER(vkDestroyShaderModule)(device, module, nullptr);
    DRIVER(vkDestroyDevice)(device, nullptr);
    DRIVER(vkDestroyInstance)(instance, nullptr);
  }

  VkPipelineCache new_cache() const {
    VkPipelineCacheCreateInfo info{VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO};
    VkPipelineCache cache;
    check(DRIVER(vkCreatePipelineCache)(device, &info, nullptr, &cache), "vkCreatePipelineCache");
    return cache;
  }
  void destroy_cache(VkPipelineCache cache) const { DRIVER(vkDestroyPipelineCache)(device, cache, nullptr); }

  // Whether the stage compiled, or was found.
  bool create(VkPipelineCache cache) const {
    VkComputePipelineCreateInfo info{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    info.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    info.stage.module = module;
    info.stage.pName = "main";
    info.layout = layout;
    VkPipeline pipeline = VK_NULL_HANDLE;
    const VkResult result = DRIVER(vkCreateComputePipelines)(device, cache, 1, &info, nullptr, &pipeline);
    DRIVER(vkDestroyPipeline)(device, pipeline, nullptr);
    return result == VK_SUCCESS || result == kLinkNotBuilt;
  }

  VkInstance instance = VK_NULL_HANDLE;
  VkDevice device = VK_NULL_HANDLE;
  VkShaderModule module = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout = VK_NULL_HANDLE;
  VkPipelineLayout layout = VK_NULL_HANDLE;
};

const Device& device() {
  static const Device* device = new Device;
  return *device;
}

// Every creation compiles: the cache is new each time.
void ColdCreation(benchmark::State& state) {
  const Device& owner = device();
  for (auto _ : state) {
    state.PauseTiming();
    const VkPipelineCache cache = owner.new_cache();
    state.ResumeTiming();
    const bool compiled = owner.create(cache);
    state.PauseTiming();
    owner.destroy_cache(cache);
    state.ResumeTiming();
    if (!compiled) {
      state.SkipWithError("the compiler refused the stage");
      return;
    }
  }
}
BENCHMARK(ColdCreation)->Unit(benchmark::kMillisecond);

// The stage is in the cache from the first creation on.
void WarmCreation(benchmark::State& state) {
  const Device& owner = device();
  const VkPipelineCache cache = owner.new_cache();
  if (!owner.create(cache)) {
    owner.destroy_cache(cache);
    state.SkipWithError("the compiler refused the stage");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(owner.create(cache));
  owner.destroy_cache(cache);
}
BENCHMARK(WarmCreation)->Unit(benchmark::kMicrosecond);

std::vector<bench::Line> judge(const bench::Results& results) {
  return {{results.real_time("compute pipeline, warm cache", "WarmCreation"),
           results.real_time("compute pipeline, compiled", "ColdCreation"), bench::ratio_at_most(0.02)}};
}

}  // namespace

int main(int argc, char** argv) { return bench::run(argc, argv, judge); }

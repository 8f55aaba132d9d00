#pragma once

#include <algorithm>
#include <list>

#include "gpu/descriptors/job.h"
#include "gpu/descriptors/renderer_state.h"
#include "gpu/isa/assembly.h"
#include "simulator/core/compute_job.h"

namespace quor::sim {

inline constexpr unsigned kTestStackExponent = 2;         // Threads have 16 << this many bytes of stack: 64.
inline constexpr unsigned kTestGroupMemoryExponent = 11;  // With no mantissa, groups have 1 KiB of memory.

// A compute job of `groups` groups of `local_size` threads that runs the code at `shader`, with `uniforms` as u0, u1
// and so on. `upload` copies a vector of records into GPU memory and gives its address.
template <typename Upload>
gpu::ComputeJob make_compute_job(uint64_t shader, std::vector<uint64_t> uniforms, uint32_t local_size, uint32_t groups,
                                 unsigned stack_exponent, Upload upload) {
  using Storage = gpu::ThreadStorage;
  Storage storage = Storage()
                        .set(Storage::kStackExponent, stack_exponent)
                        .set(Storage::kWorkgroupSizeExponent, kTestGroupMemoryExponent);
  gpu::RendererState state = gpu::RendererState().set(gpu::RendererState::kShader, shader);
  gpu::ComputeJob job{gpu::JobHeader::make(gpu::JobType::Compute),
                      *gpu::Invocation::for_compute({local_size, 1, 1}, {groups, 1, 1}, true)};
  uniforms.push_back(0);
  job.draw.set(gpu::DrawDescriptor::kState, upload(std::vector{state}))
      .set(gpu::DrawDescriptor::kThreadStorage, upload(std::vector{storage}))
      .set(gpu::DrawDescriptor::kPushUniforms, upload(uniforms));
  return job;
}

// GPU memory in which a test builds a compute job by hand.
class TestMachine {
 public:
  TestMachine() { environment.thread_count = 4; }

  template <typename T>
  std::span<T> allocate(size_t count, Flags<Access> rights = Access::Read | Access::Write) {
    std::vector<Lanes>& block = blocks_.emplace_back(div_round_up(count * sizeof(T), sizeof(Lanes)));
    space_.map(reinterpret_cast<uint64_t>(block.data()), block.data(), count * sizeof(T), rights);
    return {reinterpret_cast<T*>(block.data()), count};
  }

  template <typename T>
  uint64_t upload(const std::vector<T>& values, Flags<Access> rights = Access::Read) {
    std::span<T> copy = allocate<T>(values.size(), rights);
    std::ranges::copy(values, copy.begin());
    return address_of(copy);
  }

  template <typename T>
  static uint64_t address_of(std::span<T> memory) {
    return reinterpret_cast<uint64_t>(memory.data());
  }

  // `uniforms` are u0, u1 and so on.
  uint64_t make_job(const std::vector<uint8_t>& code, std::vector<uint64_t> uniforms, uint32_t local_size,
                    uint32_t groups) {
    uint64_t shader = upload(code, Access::Read | Access::Execute);
    auto upload_records = [&](const auto& records) { return upload(records); };
    return upload(
        std::vector{make_compute_job(shader, std::move(uniforms), local_size, groups, stack_exponent, upload_records)});
  }

  // Returns the message of the fault, if there is one.
  std::string run(const std::string& text, const std::vector<uint64_t>& uniforms, uint32_t local_size,
                  uint32_t groups = 1) {
    gpu::isa::Assembled assembled = gpu::isa::assemble(text);
    if (!assembled.error.empty()) return assembled.error;
    try {
      run_compute_job(environment, make_job(assembled.code, uniforms, local_size, groups));
    } catch (const GpuFault& fault) {
      return fault.message;
    }
    return "";
  }

 private:
  AddressSpace space_;
  std::list<std::vector<Lanes>> blocks_;

 public:
  JobEnvironment environment{space_};
  unsigned stack_exponent = kTestStackExponent;
};

}  // namespace quor::sim

// A job whose kernels are compiled and run on the simulator, their arguments placed as the runtime places them.
#pragma once

#include <cctype>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "compiler/opencl/tests/job_fixture.h"
#include "gpu/isa/fixups.h"
#include "qbs2/qbs2.h"
#include "simulator/core/tests/test_machine.h"
#include "simulator/graphics/graphics_pipeline.h"

namespace quor {

// Sums a and b into out, in one work-item; "other" is a second kernel of the program.
inline constexpr const char* kVectorAdd = R"(
kernel void add(global float* out, global const float* a, global const float* b, int count) {
  for (int i = 0; i < count; ++i) out[i] = a[i] + b[i];
}
kernel void other(global int* out) { out[0] = 7; }
)";

// The grid of one job and the values of the symbols that are no arguments, by name.
struct KernelGrid {
  gpu::Invocation::Size local_size = {1, 1, 1};
  gpu::Invocation::Size groups = {1, 1, 1};
  std::map<std::string, std::vector<u8>> values;
  // The descriptors of the images that the kernel's handles index, in the varying tables where image addresses are
  // looked up; none when 0.
  uint64_t image_buffers = 0;
  uint64_t images = 0;
  // The addresses of the symbols that the loader places, written into the code where it names them.
  std::map<std::string, uint64_t> addresses;
};

class KernelRunFixture : public JobFixture {
 protected:
  // The kernel's default code, read back as a container.
  const cmpbe_chunk_QBS2* compile(const char* name) {
    clcc_kernel* kernel = nullptr;
    EXPECT_EQ(clcc_create_kernel(job, name, &kernel), CLCC_SUCCESS) << log();
    if (!kernel) return nullptr;
    clcc_code_buffer code{};
    EXPECT_EQ(clcc_kernel_get_binary(kernel, &code), CLCC_SUCCESS);
    std::span bytes(static_cast<const u8*>(code.code), code.size);
    EXPECT_EQ(container.read(bytes), Result::Ok) << container.error();
    return container.root();
  }

  // Runs the first entry of `root` in one thread, or in the grid of `grid`, with the bytes of each argument where the
  // runtime would put them: in the uniform buffers at the symbols' addresses, and in the fast-access uniforms that the
  // entry's register locations name. A symbol that `grid` names takes its value from there. The message of a fault,
  // or nothing.
  std::string run(const cmpbe_chunk_QBS2& root, const std::vector<std::vector<u8>>& arguments,
                  const KernelGrid& grid = {}) {
    const cmpbe_chunk_CMMN& stage = root.ccom->cmmn;
    const cmpbe_chunk_EBIN& entry = stage.ebin[0];
    std::string missing;
    auto value_of = [&](const cmpbe_chunk_SYMB& symbol) -> std::vector<u8> {
      std::string name(symbol.name.view());
      std::vector<u8> bytes;
      if (auto named = grid.values.find(name); named != grid.values.end()) {
        bytes = named->second;
      } else if (size_t index = name.rfind('_') + 1; index < name.size() && std::isdigit(name[index])) {
        bytes = arguments.at(std::stoul(name.substr(index)));
      } else {
        missing = name;
      }
      return bytes;
    };
    std::vector<std::vector<u8>> buffers(stage.ubuf.count);
    for (uint32_t index = 0; index < stage.ubuf.count; ++index) buffers[index].resize(stage.ubuf.sizes[index]);
    for (const cmpbe_chunk_SYMB& symbol : stage.suni.symbols()) {
      if (symbol.address == kNoSymbolAddress || symbol.address / kUniformBufferSpan >= buffers.size()) continue;
      std::vector<u8>& buffer = buffers[symbol.address / kUniformBufferSpan];
      const std::vector<u8> bytes = value_of(symbol);
      size_t at = symbol.address % kUniformBufferSpan;
      std::memcpy(buffer.data() + at, bytes.data(), std::min(bytes.size(), buffer.size() - at));
    }
    std::vector<uint64_t> uniforms;
    for (const cmpbe_chunk_RLOC& location : entry.register_locations()) {
      size_t words = (location.reg_offset + location.size + sizeof(uint64_t) - 1) / sizeof(uint64_t);
      if (uniforms.size() < words) uniforms.resize(words);
      std::vector<u8> bytes = value_of(stage.suni.symb[location.sym_idx]);
      bytes.resize(std::max<size_t>(bytes.size(), location.uni_offset + location.size));
      std::memcpy(reinterpret_cast<u8*>(uniforms.data()) + location.reg_offset, bytes.data() + location.uni_offset,
                  location.size);
    }
    if (!missing.empty()) return "no value for the symbol " + missing;
    std::vector<gpu::UniformBuffer> table;
    for (const std::vector<u8>& buffer : buffers)
      table.push_back(gpu::UniformBuffer::make(machine.upload(buffer), buffer.size()));
    std::vector<u8> code(entry.code().begin(), entry.code().end());
    for (const cmpbe_chunk_SYMB& symbol : stage.suni.symbols()) {
      if (symbol.nof_fixp == 0) continue;
      auto address = grid.addresses.find(std::string(symbol.name.view()));
      if (address == grid.addresses.end()) return "no address for the symbol " + std::string(symbol.name.view());
      for (const cmpbe_chunk_FIXP& place : std::span(symbol.fixp, symbol.nof_fixp)) {
        if (!gpu::isa::applySymbolReference(gpu::isa::FixupKind(place.kind), code, place.offset, address->second,
                                            place.value, place.needs_high))
          return "a reference to " + std::string(symbol.name.view()) + " lies outside the code";
      }
    }
    // Each thread has the stack that the code asks for, as the runtime gives it.
    unsigned stack_exponent = sim::kTestStackExponent;
    while ((gpu::ThreadStorage::kStackUnit << stack_exponent) < entry.fsha.tls_size) ++stack_exponent;
    machine.stack_exponent = stack_exponent;
    try {
      uint64_t job = make_job(code, uniforms, table, grid, root.ccom->kern.workgroup_local_size);
      // The graphics pipeline gives a job its attribute and texture units, which images need.
      if (grid.images) {
        sim::GraphicsPipeline().run_job(machine.environment, job);
      } else {
        run_compute_job(machine.environment, job);
      }
    } catch (const sim::GpuFault& fault) {
      return fault.message;
    }
    return "";
  }

  // The job of `grid`, as sim::TestMachine::make_job makes it, with a table of uniform buffers.
  uint64_t make_job(const std::vector<u8>& code, std::vector<uint64_t> uniforms,
                    const std::vector<gpu::UniformBuffer>& buffers, const KernelGrid& grid, uint32_t group_memory = 0) {
    using Storage = gpu::ThreadStorage;
    uint64_t shader = machine.upload(code, sim::Access::Read | sim::Access::Execute);
    Storage storage = Storage()
                          .set(Storage::kStackExponent, machine.stack_exponent)
                          .set(Storage::kWorkgroupSizeExponent, group_memory_exponent(group_memory));
    gpu::RendererState state = gpu::RendererState()
                                   .set(gpu::RendererState::kShader, shader)
                                   .set(gpu::RendererState::kUniformBufferCount, static_cast<uint8_t>(buffers.size()));
    gpu::ComputeJob job{gpu::JobHeader::make(gpu::JobType::Compute),
                        *gpu::Invocation::for_compute(grid.local_size, grid.groups, true)};
    uniforms.push_back(0);
    job.draw.set(gpu::DrawDescriptor::kState, machine.upload(std::vector{state}))
        .set(gpu::DrawDescriptor::kThreadStorage, machine.upload(std::vector{storage}))
        .set(gpu::DrawDescriptor::kPushUniforms, machine.upload(uniforms));
    if (!buffers.empty()) job.draw.set(gpu::DrawDescriptor::kUniformBuffers, machine.upload(buffers));
    if (grid.images) {
      job.draw.set(gpu::DrawDescriptor::kVaryingBuffers, grid.image_buffers)
          .set(gpu::DrawDescriptor::kVaryings, grid.images);
    }
    return machine.upload(std::vector{job});
  }

  // Runs the kernel "add" (out, a, b, count), which sums a and b into out, and checks the sums against the host's.
  void expect_vector_add() {
    const cmpbe_chunk_QBS2* root = compile("add");
    ASSERT_TRUE(root && root->ccom && root->ccom->cmmn.nof_ebin);
    constexpr int kCount = 7;
    std::span<float> out = machine.allocate<float>(kCount);
    std::span<float> a = machine.allocate<float>(kCount);
    std::span<float> b = machine.allocate<float>(kCount);
    for (int i = 0; i < kCount; ++i) {
      a[i] = 0.25f * i - 1;
      b[i] = 100.0f - 3 * i;
    }
    ASSERT_EQ(run(*root, {bytes_of(machine.address_of(out)), bytes_of(machine.address_of(a)),
                          bytes_of(machine.address_of(b)), bytes_of(kCount)}),
              "");
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(out[i], a[i] + b[i]) << i;
  }

  // The program-scope structure of `size` bytes in GPU memory, filled as the runtime fills it from the initial values
  // that the kernel of `root` carries, its pointers relocated to the structure's address.
  std::span<u8> place_program_scope(const cmpbe_chunk_QBS2& root, size_t size) {
    std::span<u8> memory = machine.allocate<u8>(size);
    std::fill(memory.begin(), memory.end(), 0);
    for (const cmpbe_chunk_SYMB& symbol : root.ccom->cmmn.suni.symbols()) {
      if (symbol.name.view() != "__vesl_psv_const_init" || !symbol.sini) continue;
      std::memcpy(memory.data(), symbol.sini->values, std::min<size_t>(size, symbol.sini->count * sizeof(uint32_t)));
      for (const cmpbe_chunk_RELO& pointer : std::span(symbol.relo, symbol.nof_relo)) {
        EXPECT_LE(pointer.offset + sizeof(uint64_t), size);
        if (pointer.offset + sizeof(uint64_t) > size) continue;
        uint64_t value = 0;
        std::memcpy(&value, memory.data() + pointer.offset, sizeof value);
        value += machine.address_of(memory);
        std::memcpy(memory.data() + pointer.offset, &value, sizeof value);
      }
    }
    return memory;
  }

  // The exponent of a work group's memory of at least `bytes`, which is 2^(exponent - 1) bytes.
  static uint8_t group_memory_exponent(uint32_t bytes) {
    uint8_t exponent = sim::kTestGroupMemoryExponent;
    while ((uint64_t{1} << (exponent - 1)) < bytes) ++exponent;
    return exponent;
  }

  template <typename T>
  static std::vector<u8> bytes_of(const T& value) {
    std::vector<u8> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
  }

  Qbs2Container container;
  sim::TestMachine machine;
};

}  // namespace quor

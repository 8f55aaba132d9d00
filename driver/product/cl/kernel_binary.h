// The GPU code of one kernel, loaded: the code in GPU memory, the blocks of values that it reads, where each argument
// and launch symbol lies in them, and the sizes that a launch needs.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "cl/launch.h"
#include "cl/status.h"
#include "cmem/array.h"
#include "cmem/gpu_heap.h"
#include "gpu/descriptors/renderer_state.h"
#include "qbs2/qbs2.h"

namespace quor {

struct cctx_context;

// What an argument is, as the kernel object keeps it.
enum class qcl_arg_kind : uint32_t {
  Value = 0,
  Local = 1,
  Global = 2,
  Image1d = 3,
  Image1dArray = 4,
  Image1dBuffer = 5,
  Image2d = 6,
  Image2dArray = 7,
  Image3d = 8,
  Sampler = 9,
  Constant = 10,
  Pipe = 11,
  Queue = 12,
};

// Read-only 1, write-only 2, read-write 3.
enum class qcl_arg_access : uint8_t { None = 0, Read = 1, Write = 2, ReadWrite = 3 };

// Bytes of a symbol's value that the code also reads from its fast-access uniforms.
struct qcl_register_copy {
  uint32_t register_offset;  // Into the fast-access uniforms.
  uint32_t source_offset;    // Into the symbol's value.
  uint32_t length;
};

// A value that the code reads: where it lies in the blocks, and its copies in the fast-access uniforms.
struct qcl_binary_symbol {
  uint32_t block = 0;
  uint32_t offset = 0;  // In its block.
  uint32_t size = 0;
  bool in_block = false;  // False for a value that lives only in the fast-access uniforms.
  cmem_array<qcl_register_copy> copies;
};

struct qcl_binary_argument {
  qcl_arg_kind kind = qcl_arg_kind::Value;
  qcl_arg_access access = qcl_arg_access::None;
  bool used = false;
  uint32_t size = 0;       // Of a by-value argument; its value's bytes otherwise.
  uint32_t alignment = 1;  // Of what a pointer argument points at.
  int32_t symbol = -1;     // Into `symbols`; -1 for an image or a sampler.
  // Of an image or a sampler the code uses: its slot in the texture, attribute or sampler table.
  uint32_t resource = kNoResource;

  static constexpr uint32_t kNoResource = 0xFFFFFFFF;
};

// A sampler that the kernel's source declares, with its OpenCL C value.
struct qcl_constant_sampler {
  uint32_t slot;
  uint32_t value;
};

// How many entries of each table the code reaches.
struct qcl_resource_counts {
  uint32_t textures = 0;
  uint32_t samplers = 0;
  uint32_t attributes = 0;
};

// A constant that the code expects in its fast-access uniforms.
struct qcl_special_register {
  uint32_t value;
  uint16_t register_offset;
  uint16_t length;
};

// A symbol that the code names and only the loader places, with its address.
struct qcl_external_symbol {
  std::string_view name;
  uint64_t address;
};

struct qcl_binary {
  std::atomic<uint32_t> references{1};
  cctx_context* device_context = nullptr;
  cmem_gpu_handle code;
  uint64_t code_address = 0;
  uint64_t code_size = 0;
  gpu::RendererState state;          // Of the code, without the tables of a launch.
  cmem_array<uint32_t> block_sizes;  // Each a multiple of 16.
  cmem_array<qcl_binary_symbol> symbols;
  cmem_array<qcl_binary_argument> arguments;
  cmem_array<qcl_special_register> special_registers;
  cmem_array<qcl_constant_sampler> constant_samplers;
  qcl_resource_counts resources;
  // The initial bytes of the program's program-scope structure, and the offsets of the pointers among them, which
  // hold offsets into the structure.
  bool has_program_scope_values = false;
  cmem_array<uint8_t> program_scope_values;
  cmem_array<uint32_t> program_scope_pointers;
  // Of each launch symbol that the code reads, its index in `symbols`; -1 for one that it does not.
  std::array<int32_t, kLaunchSymbolCount> launch_symbols{};
  uint32_t push_slots = 0;    // 64-bit slots of fast-access uniforms.
  uint32_t private_size = 0;  // Bytes of stack for each work-item.
  uint32_t local_size = 0;    // Bytes of work-group memory that the kernel declares.
  bool thread_limit_present = false;
  uint32_t thread_limit = 0;
  bool required_size_present = false;
  std::array<uint32_t, 3> required_size{};
  bool needs_whole_groups = false;  // Barriers, or work-group memory.
  bool uses_printf = false;
};

// Loads the code of a compiled kernel, its references to `externals` completed. QCL_OUT_OF_HOST_MEMORY, QCL_FAILURE
// when the GPU memory for the code cannot be had, QCL_INVALID_PROGRAM_EXECUTABLE for a binary that is not a kernel,
// whose arguments this runtime cannot place, or that names a symbol that `externals` lacks.
qcl_status qcl_binary_load(cctx_context& device_context, std::span<const uint8_t> bytes,
                           std::span<const qcl_external_symbol> externals, qcl_binary*& out);
void qcl_binary_release(qcl_binary* binary);

}  // namespace quor

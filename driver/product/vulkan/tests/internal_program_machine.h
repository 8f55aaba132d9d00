// Runs one of the driver's prebuilt compute programs on the simulator, through the command runtime, as a compute job
// with hand-made resources: the arguments in the slots of the storage-buffer class, and the attribute tables that the
// storage images of the program read and write.
//
// The program's push uniforms are made as its binary asks: each piece that it places from the table of storage-buffer
// addresses is copied from the arguments, and its immediates are placed. A binary that asks for anything else is
// refused.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmar/event.h"
#include "cmar/queue.h"
#include "cmem/gpu_heap.h"
#include "cmem/linear.h"
#include "gpu/descriptors/job.h"
#include "gpu/descriptors/renderer_state.h"
#include "qbs2/qbs2.h"
#include "simulator/kernel/control.h"
#include "vulkan/src/resources/internal_programs.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan::test {

// A caller allocates or uploads its buffers, puts their addresses into a resources value, calls
// run, and then reads results through the spans it kept. Data and code stay until the machine is
// destroyed, so several runs can work on the same buffers.
class InternalProgramMachine {
 public:
  InternalProgramMachine() {
    EXPECT_EQ(cmem_linear2_init(data_, context(), kChunkSizeLog2, {MemChannel::Unnamed, MemFlag::ReadWrite}),
              Result::Ok);
  }
  // The body runs before any member is destroyed, so code and data are given back while the device
  // that they came from still exists.
  ~InternalProgramMachine() {
    for (cmem_gpu_handle& code : code_) cmem_gpu_free(code);
    cmem_linear2_term(data_);
  }
  // A copy would hold the same code handles and data memory, and both would be released twice.
  InternalProgramMachine(const InternalProgramMachine&) = delete;

  // Zeroed GPU memory, at the same address for the CPU and the GPU, aligned to 64 bytes.
  template <typename T>
  std::span<T> allocate(size_t count) {
    // A count of 0 still asks for one byte, so the allocator never sees an empty request; the
    // caller then gets an empty span.
    void* memory = cmem_linear2_alloc(data_, std::max<size_t>(count * sizeof(T), 1), kDataAlignmentLog2);
    std::memset(memory, 0, count * sizeof(T));
    return {static_cast<T*>(memory), count};
  }
  template <typename T, size_t N>
  uint64_t upload(std::span<T, N> values) {
    // The const is removed from the element type so that read-only spans can be uploaded too. The
    // GPU gets its own copy, so later changes to the source do not reach it.
    std::span<std::remove_const_t<T>> copy = allocate<std::remove_const_t<T>>(values.size());
    std::ranges::copy(values, copy.begin());
    return address_of(copy);
  }
  template <typename T>
  uint64_t upload_one(const T& value) {
    return upload(std::span(&value, 1));
  }
  template <typename T>
  static uint64_t address_of(std::span<T> memory) {
    return reinterpret_cast<uint64_t>(memory.data());
  }

  struct resources {
    // Slot i takes bytes 8 * i to 8 * i + 7 of this table, which is how the binary's byte offsets
    // refer to it.
    std::vector<uint64_t> arguments;  // Addresses, by slot of the storage-buffer class.
    struct uniform_buffer {
      uint32_t slot;
      uint64_t address;
      uint64_t size;
    };
    // The order in the vector is free, since each element names its slot; if two name the same
    // slot, the later one is used.
    std::vector<uniform_buffer> uniform_buffers;  // By slot of the uniform-buffer table.
    // The two attribute addresses stay 0 for a program without storage images, and go into the job
    // as they are.
    uint64_t attribute_buffers = 0;
    uint64_t attributes = 0;
  };

  // Runs `program` over `groups` workgroups. The message of what failed, or "".
  std::string run(internal_program program, const gpu::Invocation::Size& groups, const resources& with) {
    const internal_program_entry* entry = find(program);
    if (!entry) return "the table has no such program";
    Qbs2Container container;
    if (failed(container.read(entry->binary))) return "the binary does not read: " + container.error();
    const cmpbe_chunk_QBS2& root = *container.root();
    if (!root.ccom || root.common()->binaries().empty()) return "the program does not compute";
    // Only the first binary of the container is run.
    const cmpbe_chunk_EBIN& binary = root.common()->binaries().front();

    // The handle joins the list before the upload, so the destructor reaches it on every path out
    // of this function. The reference stays good because nothing else is added to the list during
    // the run.
    cmem_gpu_handle& code = code_.emplace_back();
    const std::span<const uint8_t> machine_code = binary.code();
    if (failed(cmem_gpu_upload(cmem_gpu_program_heap(context()), code, machine_code.data(), machine_code.size(),
                               kCodeAlignmentLog2)))
      return "no memory for the code";

    std::string refusal;
    // The uniforms are made before the job, so a refused binary ends here and nothing is
    // submitted.
    const std::vector<uint64_t> uniforms = push_uniforms(root, binary, with.arguments, refusal);
    if (!refusal.empty()) return refusal;

    using gpu::DrawDescriptor;
    const cmpbe_chunk_KWGS* size = root.ccom->kern.workgroup_size;
    // A binary without a workgroup size chunk runs with one invocation in each workgroup.
    const gpu::Invocation::Size local_size =
        size ? gpu::Invocation::Size{size->x, size->y, size->z} : gpu::Invocation::Size{1, 1, 1};
    const std::optional<gpu::Invocation> invocation = gpu::Invocation::for_compute(local_size, groups, false);
    if (!invocation) return "the grid does not fit the job";
    gpu::ComputeJob& job = allocate<gpu::ComputeJob>(1)[0];
    // This assigns the whole job, so it must come before the draw fields are set; afterwards it
    // would wipe them.
    job = {gpu::JobHeader::make(gpu::JobType::Compute), *invocation};
    // Each descriptor is uploaded into the machine's data memory and only its address goes into
    // the job, so all of them outlive this call.
    job.draw.set(DrawDescriptor::kWideAddresses, true)
        .set(DrawDescriptor::kState, upload_one(state_of(binary, code.address, uniform_slots(with.uniform_buffers))))
        .set(DrawDescriptor::kThreadStorage, upload_one(thread_storage_of(binary)))
        .set(DrawDescriptor::kPushUniforms, upload(std::span(uniforms)))
        .set(DrawDescriptor::kUniformBuffers, uniform_table(with.uniform_buffers))
        .set(DrawDescriptor::kAttributeBuffers, with.attribute_buffers)
        .set(DrawDescriptor::kAttributes, with.attributes);
    return submit(job);
  }

 private:
  // As sizes, these are chunks of 16 MiB, data aligned to 64 bytes and code aligned to 128 bytes.
  static constexpr unsigned kChunkSizeLog2 = 24, kDataAlignmentLog2 = 6, kCodeAlignmentLog2 = 7;
  // The symbol name by which a piece of the binary asks for storage-buffer addresses;
  // push_uniforms refuses pieces with other names, apart from immediates.
  static constexpr std::string_view kStorageBufferTable = "gl_quor_SSBOCompute";

  cctx_context& context() { return *device_->context; }

  static const internal_program_entry* find(internal_program program) {
    for (const internal_program_entry& entry : internal_program_table()) {
      if (entry.id == program) return &entry;
    }
    return nullptr;
  }

  // Builds the push uniforms as 64-bit words, while the pieces give their places in bytes. With
  // uni_offset 8, size 8 and reg_offset 0, a piece copies arguments[1] into word 0. A failure sets
  // the refusal text and returns an empty vector, so the caller must test the text. The one extra
  // word keeps the vector from being empty when the binary asks for no uniforms.
  static std::vector<uint64_t> push_uniforms(const cmpbe_chunk_QBS2& root, const cmpbe_chunk_EBIN& binary,
                                             const std::vector<uint64_t>& arguments, std::string& refusal) {
    std::vector<uint64_t> uniforms(binary.fsha.nof_rmu + 1);
    const std::span<const cmpbe_chunk_SYMB> symbols = root.common()->suni.symbols();
    for (const cmpbe_chunk_RLOC& piece : binary.register_locations()) {
      // Immediates are tried first because their sym_idx is a marker and not an index into the
      // symbols.
      if (place_immediate(piece, uniforms)) continue;
      // An index past the symbols gives an empty name, which does not match the table's name, so
      // the piece is refused below instead of being read out of range.
      const std::string_view name =
          piece.sym_idx < symbols.size()
              ? std::string_view(reinterpret_cast<const char*>(symbols[piece.sym_idx].name.data),
                                 symbols[piece.sym_idx].name.size)
              : std::string_view();
      // The piece must end inside the arguments that were given. With two arguments, 16 bytes, a
      // piece at offset 8 of size 16 ends at 24 and is refused, so a program that reads more slots
      // than the test filled is caught here.
      const size_t end = piece.uni_offset + piece.size;
      if (name != kStorageBufferTable || end > arguments.size() * sizeof(uint64_t) ||
          piece.reg_offset + piece.size > uniforms.size() * sizeof(uint64_t)) {
        refusal = "the program places a uniform that the machine does not make: " + std::string(name);
        return {};
      }
      std::memcpy(reinterpret_cast<uint8_t*>(uniforms.data()) + piece.reg_offset,
                  reinterpret_cast<const uint8_t*>(arguments.data()) + piece.uni_offset, piece.size);
    }
    return uniforms;
  }

  // An immediate that the binary places among its uniforms: 32 bits made of the piece's offset and size, or 16 bits
  // of its offset.
  static bool place_immediate(const cmpbe_chunk_RLOC& piece, std::vector<uint64_t>& uniforms) {
    // The result says whether the piece is an immediate, which tells push_uniforms to go on to the
    // next piece without looking up a symbol.
    if (piece.sym_idx != kRlocConstant32 && piece.sym_idx != kRlocConstant16) return false;
    // The offset is the low half and the size the high half: offset 0x5678 with size 0x1234 makes
    // 0x12345678.
    const uint32_t value =
        piece.sym_idx == kRlocConstant32 ? uint32_t{piece.uni_offset} | uint32_t{piece.size} << 16 : piece.uni_offset;
    // A 16-bit immediate copies only the first two bytes of the value, which hold its low half on
    // a little-endian host, and leaves the bytes after it alone.
    const size_t size = piece.sym_idx == kRlocConstant32 ? sizeof(uint32_t) : sizeof(uint16_t);
    if (piece.reg_offset + size <= uniforms.size() * sizeof(uint64_t))
      std::memcpy(reinterpret_cast<uint8_t*>(uniforms.data()) + piece.reg_offset, &value, size);
    return true;
  }

  // The count reaches up to the highest slot in use, gaps included: slots 0 and 3 give 4, and no
  // buffers give 0. It has to agree with the length of the table that uniform_table builds.
  static uint32_t uniform_slots(const std::vector<resources::uniform_buffer>& buffers) {
    uint32_t slots = 0;
    for (const resources::uniform_buffer& buffer : buffers) slots = std::max(slots, buffer.slot + 1);
    return slots;
  }

  uint64_t uniform_table(const std::vector<resources::uniform_buffer>& buffers) {
    std::vector<gpu::UniformBuffer> table;
    for (const resources::uniform_buffer& buffer : buffers) {
      // The table only grows, so buffers may come in any order; slots that no buffer names keep a
      // default descriptor.
      if (buffer.slot >= table.size()) table.resize(buffer.slot + 1);
      table[buffer.slot] = gpu::UniformBuffer::make(buffer.address, buffer.size);
    }
    // Without buffers the address is 0, together with the count of 0 in the renderer state.
    return table.empty() ? 0 : upload(std::span(table));
  }

  static gpu::RendererState state_of(const cmpbe_chunk_EBIN& binary, uint64_t code, uint32_t uniform_slots) {
    using gpu::PreloadWord;
    using gpu::RendererState;
    // Both chunks are optional in a binary; without either one, no registers are preloaded.
    const uint16_t preloads = binary.bfre && binary.bfre->spdc ? binary.bfre->spdc->preload_compute : 0;
    return RendererState()
        .set(RendererState::kShader, code)
        .set(RendererState::kUniformBufferCount, uniform_slots)
        .set(RendererState::kRegisterAllocation, gpu::allocation_for(binary.fsha.nof_reg))
        .set(RendererState::kPreload, PreloadWord()
                                          .set(PreloadWord::kRegisters, preloads)
                                          .set(PreloadWord::kPushUniformSlots, binary.fsha.nof_rmu)
                                          .bits);
  }

  // Not static like its neighbours, because a program that spills needs stacks from the machine's
  // data memory.
  gpu::ThreadStorage thread_storage_of(const cmpbe_chunk_EBIN& binary) {
    using gpu::ThreadStorage;
    ThreadStorage storage =
        ThreadStorage().set(ThreadStorage::kWorkgroupInstancesLog2, ThreadStorage::kNoWorkgroupMemory);
    // Without thread-local storage the descriptor goes out with no stack address and nothing is
    // allocated.
    if (binary.fsha.tls_size == 0) return storage;
    constexpr uint64_t kStackUnit = 16, kThreads = 1 << 16;
    // The stack of a thread is a power of two of 16-byte units. A tls_size of 40 rounds up to 3
    // units, then to the exponent 2, so each thread gets 64 bytes and the 65536 threads together 4
    // MiB.
    const unsigned exponent = ceil_log2(div_round_up(uint64_t{binary.fsha.tls_size}, kStackUnit));
    const std::span<uint8_t> stacks = allocate<uint8_t>((kStackUnit << exponent) * kThreads);
    return storage.set(ThreadStorage::kStackExponent, exponent).set(ThreadStorage::kStacks, address_of(stacks));
  }

  std::string submit(gpu::ComputeJob& job) {
    cmar_job_chain chain{gpu_address_of(&job), gpu::CoreRequirement::Compute};
    RefPtr<cmar_queue> queue = cmar_create_queue(context(), QueueFlag::OutOfOrder);
    RefPtr<cmar_event> event;
    // If the enqueue fails, the flush is not tried. Both must succeed before the wait below, which
    // depends on the event that the enqueue hands back.
    if (cmar_enqueue_commands(*queue, context().gl_executor, &chain, nullptr, nullptr, nullptr, &event) != Result::Ok ||
        cmar_queue_flush(*queue) != Result::Ok)
      return "not submitted";
    if (cmar_event_wait(*event) == EventStatus::Complete) return "";
    // The fault is read only after a failed wait. When there is none, a fixed text takes its
    // place, because an empty string would tell the caller that the run succeeded.
    const std::string fault = sim::control::last_fault();
    return fault.empty() ? "failed without a fault" : fault;
  }

  // The device is declared first: it must exist before the constructor sets up the data memory
  // from its context, and it is destroyed last.
  OpenDevice device_;
  cmem_linear2 data_;
  std::vector<cmem_gpu_handle> code_;
};

}  // namespace quor::vulkan::test

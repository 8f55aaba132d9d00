/*
 * Implements loads, stores, atomics, fences, barriers and clock reads as routines that each run
 * one step for a whole warp. select_memory_message finds the operation in kMessages, completes the
 * step's message and hands back the routine, which takes its operands from that step when it runs.
 * A load, store or atomic builds an Accessor, which turns a lane's address into a host pointer or
 * null, and the routine then moves data between that pointer and the staging registers. The
 * accessor's cached descriptors last for one step, while stack and work-group memory live in
 * vectors of the warp and the Execution and outlast it.
 */
#include <atomic>
#include <chrono>
#include <cinttypes>

#include "gpu/arith/primitives.h"
#include "gpu/descriptors/job.h"
#include "simulator/core/routines/routines.h"
#include "simulator/core/routines/staging.h"
#include "simulator/memory/shared_access.h"

namespace quor::sim {
namespace {

using gpu::isa::getModifier;
using gpu::isa::kDiscardingRegion;
using gpu::isa::kPrivateWindow;
using gpu::isa::kRegionShift;
using gpu::isa::kWorkGroupWindow;

// Limits what a job may declare, because in_scratch() sizes host vectors from it, and a warp's
// stacks take kWarpWidth times the declared size.
constexpr uint64_t kLargestThreadStorage = 16 * kMiB;

// The address operands of a load, store or atomic, and the memory behind them.
class Accessor {
 public:
  // The address follows the staging source, if there is one.
  Accessor(const Step& step, Execution& execution, unsigned first_source, Flags<Access> access)
      : execution_(execution),
        low_(step.source(first_source)),
        high_(step.source(first_source + 1)),
        offset_(step.source(first_source + 2)),
        segment_(step.message.variant),
        size_(step.message.count),
        access_(access) {}

  // A texel outside its image has the flat address 0.
  bool names_missing_texel(unsigned lane) const {
    // In the tl and wgl segments 0 is an ordinary offset, so it can't stand for a missing texel
    // there. atomic() has to ask this before locate(), which would go on to translate address 0.
    return segment_ != ModId::tl && segment_ != ModId::wgl && (low_[lane] | high_[lane] | offset_[lane]) == 0;
  }

  // Null where reads give zero and writes are dropped.
  uint8_t* locate(unsigned lane) {
    uint8_t* host = find(lane);
    // Strict execution records the host ranges that a step reaches. A read served from cut_off_ is
    // left out, since that buffer belongs to this accessor and not to the GPU's memory.
    if (execution_.strict && host && host != cut_off_.data())
      execution_.touched.push_back({host, size_, access_.has(Access::Write)});
    return host;
  }

 private:
  uint8_t* find(unsigned lane) {
    // This sum wraps at 32 bits and serves the segments whose addresses are plain offsets. For pka
    // the high word is no part of the address but the index of the buffer.
    uint32_t in_segment = low_[lane] + offset_[lane];
    if (segment_ == ModId::tl) return in_private_memory(lane, in_segment);
    if (segment_ == ModId::wgl) return in_work_group_memory(in_segment);
    if (segment_ == ModId::pka) return in_uniform_buffer(high_[lane], in_segment);

    // A flat address has 64 bits and its offset is signed: 0xfffffffc steps back by 4 bytes,
    // borrowing from the high word if need be.
    uint64_t address = gpu::join_words(low_[lane], high_[lane]) + static_cast<int32_t>(offset_[lane]);
    // Flat addresses can also name private or work-group memory, told by their upper 32 bits.
    // Passing the address on drops those bits and leaves the offset within the window. Both tests
    // precede translate() because this storage lies in the simulator's own vectors.
    if (address >> 32 == kPrivateWindow >> 32) return in_private_memory(lane, address);
    if (address >> 32 == kWorkGroupWindow >> 32) return in_work_group_memory(address);
    if (address >> kRegionShift == kDiscardingRegion >> kRegionShift) return nullptr;
    return execution_.memory.translate(address, size_, access_, "a shader's access");
  }

  const gpu::ThreadStorage& thread_storage() {
    // Read on first need and kept for the step's other lanes, so a step that touches neither the
    // stack nor work-group memory doesn't need the descriptor.
    if (!storage_)
      storage_ = execution_.memory.read<gpu::ThreadStorage>(execution_.program->thread_storage, "thread storage");
    return *storage_;
  }

  // The simulator keeps these two kinds of memory on the host, in the sizes that the job declares.
  uint8_t* in_scratch(std::vector<uint8_t>& scratch, uint64_t size, unsigned copies, unsigned copy, uint32_t offset,
                      const char* what) {
    // The sum is taken in 64 bits so that it can't wrap: offset 0xfffffffc with 8 bytes gives
    // 0x100000004 and faults, where 32 bits would give 4 and pass. The indexing below relies on
    // raise_fault not returning.
    if (size > kLargestThreadStorage || uint64_t{offset} + size_ > size) {
      raise_fault(gpu::EventCode::TranslationFault, "offset %#x of %s, whose size is %#" PRIx64, offset, what, size);
    }
    // Makes room for all copies at once, so that later lanes of the step don't move the vector
    // under pointers already handed out. Added bytes are zero, and earlier contents stay.
    if (scratch.size() < size * copies) scratch.resize(size * copies);
    // The copies lie one after another: with stacks of 4096 bytes, lane 2 at offset 16 gets byte
    // 8208.
    return &scratch[size * copy + offset];
  }

  uint8_t* in_private_memory(unsigned lane, uint32_t offset) {
    return in_scratch(execution_.warp->stacks, thread_storage().stack_size(), kWarpWidth, lane, offset, "the stack");
  }

  // A single copy serves all lanes, so equal offsets name the same byte, unlike on the stack.
  uint8_t* in_work_group_memory(uint32_t offset) {
    return in_scratch(execution_.work_group_memory, thread_storage().workgroup_size(), 1, 0, offset,
                      "work-group memory");
  }

  uint8_t* in_uniform_buffer(uint32_t index, uint32_t offset) {
    // The index starts out empty, which differs from any number, so the first lane reads a
    // descriptor and later lanes with the same index reuse it.
    if (index != buffer_index_) {
      const ShaderProgram& program = *execution_.program;
      if (index >= program.uniform_buffer_count) {
        raise_fault(gpu::EventCode::DataInvalidFault, "uniform buffer %u of %u", index, program.uniform_buffer_count);
      }
      buffer_ = execution_.memory.read<gpu::UniformBuffer>(program.uniform_buffers + index * sizeof buffer_,
                                                           "uniform buffer table");
      buffer_index_ = index;
    }
    // An offset past the end is no fault, unlike an index past the table: the lane reads zeros.
    if (offset >= buffer_.size() || buffer_.address() == 0) return nullptr;
    // The test above keeps the subtraction from wrapping and leaves at least one byte inside. A
    // read of 16 bytes at offset 24 of a 32-byte buffer has 8 bytes inside.
    uint64_t inside = std::min<uint64_t>(size_, buffer_.size() - offset);
    uint8_t* host = execution_.memory.translate(buffer_.address() + offset, inside, Access::Read, "uniform buffer");
    if (inside == size_) return host;
    // Cleared each time, so that the part beyond the end reads as zero and not as an earlier
    // lane's bytes. The next cut-off read overwrites it, so a caller must copy the value out
    // before it locates another lane.
    cut_off_ = {};
    load_shared(cut_off_.data(), host, inside);
    return cut_off_.data();
  }

  Execution& execution_;
  // These refer to the step's sources, so an accessor must not outlive its step.
  const Lanes &low_, &high_, &offset_;
  ModId segment_;
  unsigned size_;
  Flags<Access> access_;
  std::optional<gpu::ThreadStorage> storage_;
  std::optional<uint32_t> buffer_index_;
  gpu::UniformBuffer buffer_;
  std::array<uint8_t, sizeof(Components) / kWarpWidth> cut_off_;
};

template <unsigned kBytes>
void load(const Step& step, Execution& execution) {
  // A size that isn't a multiple of 4 still fills whole registers: 3 bytes take one word, 6 bytes
  // take two.
  constexpr unsigned kWords = div_round_up(kBytes, 4);
  Accessor accessor(step, execution, 0, Access::Read);
  bool extends_sign = kBytes <= sizeof(uint16_t) && step.modifiers.has(ModId::sext);
  std::array<Lanes, kWords> words{};
  for (unsigned lane : set_bits(execution.active)) {
    // Stays zero when locate() gives null. It also clears the bits above a short value: 0x80 loads
    // as 0x00000080, or as 0xffffff80 with sext.
    std::array<uint32_t, kWords> value{};
    if (const uint8_t* host = accessor.locate(lane)) load_shared<kBytes>(value.data(), host);
    if constexpr (kWords == 1) value[0] = extends_sign ? sign_extend(value[0], 8 * kBytes) : value[0];
    for (unsigned word = 0; word < kWords; ++word) words[word][lane] = value[word];
  }
  // Comes after the loop, so a fault in one lane leaves the staging registers as they were.
  write_staging(step, execution, words);
}

// Helper lanes leave no trace, but need their own stacks to compute what their neighbours do.
LaneMask writing_lanes(const Step& step, const Execution& execution) {
  LaneMask lanes = execution.storing_lanes();
  // Source 2 is the high address word of stores and atomics, whose staging source comes first. The
  // offset isn't added yet, so the base address alone decides.
  for (unsigned lane : set_bits(execution.active & ~lanes)) {
    if (step.message.variant == ModId::tl || step.source(2)[lane] == kPrivateWindow >> 32) lanes |= 1 << lane;
  }
  return lanes;
}

template <unsigned kBytes>
void store(const Step& step, Execution& execution) {
  constexpr unsigned kWords = div_round_up(kBytes, 4);
  Accessor accessor(step, execution, 1, Access::Write);
  std::span<const Lanes> words = read_staging(step, execution, kWords);
  for (unsigned lane : set_bits(writing_lanes(step, execution))) {
    std::array<uint32_t, kWords> value;
    for (unsigned word = 0; word < kWords; ++word) value[word] = words[word][lane];
    uint8_t* host = accessor.locate(lane);
    if (!host) continue;
    if (!execution.strict) {
      store_shared<kBytes>(host, value.data());
      continue;
    }
    // Memory sees it when the scoreboard says that it completes.
    defer_store(execution.deferred, host, value.data(), kBytes);
  }
}

// T is unsigned, so addition wraps, and the signed forms must convert: of 0xffffffff and 1, asmin
// keeps 0xffffffff and aumin keeps 1. The default stores the operand unchanged, which is what an
// exchange needs.
template <typename T>
T combine(ModId operation, T old, T value) {
  using Signed = std::make_signed_t<T>;
  switch (operation) {
    case ModId::aadd: return old + value;
    case ModId::asmin: return std::min<Signed>(old, value);
    case ModId::asmax: return std::max<Signed>(old, value);
    case ModId::aumin: return std::min(old, value);
    case ModId::aumax: return std::max(old, value);
    case ModId::aand: return old & value;
    case ModId::aor: return old | value;
    case ModId::axor: return old ^ value;
    default: return value;
  }
}

// Silent gives nothing back, Returning gives the old value, and Comparing also takes the expected
// value, from the staging registers after the new one.
enum class AtomicForm { Silent, Returning, Comparing };

template <typename T, AtomicForm kForm>
void atomic(const Step& step, Execution& execution) {
  constexpr unsigned kWords = sizeof(T) / sizeof(uint32_t);
  Accessor accessor(step, execution, 1, Access::Read | Access::Write);
  ModId operation = getModifier(step.modifiers, FamId::atomic);
  std::span<const Lanes> operands = read_staging(step, execution, kForm == AtomicForm::Comparing ? 2 * kWords : kWords);
  auto operand = [&](unsigned first, unsigned lane) -> T {
    // With 32 bits both arguments are the same word, and the conversion to T drops the upper copy.
    return gpu::join_words(operands[first][lane], operands[first + kWords - 1][lane]);
  };

  std::array<Lanes, kWords> old_words{};
  // Lanes act one after another, so those that name the same cell see each other's results. The
  // write happens at once even in strict execution, where store() defers its own.
  for (unsigned lane : set_bits(writing_lanes(step, execution))) {
    uint8_t* host = accessor.names_missing_texel(lane) ? nullptr : accessor.locate(lane);
    if (!host) continue;
    // std::atomic_ref requires an aligned object, so this must come before the cell is made.
    if (reinterpret_cast<uintptr_t>(host) % sizeof(T) != 0)
      raise_fault(gpu::EventCode::DataInvalidFault, "an atomic access is not aligned");
    std::atomic_ref<T> cell(*reinterpret_cast<T*>(host));
    // A failed exchange puts the cell's present value into old. The other forms then combine again
    // and retry, while Comparing stops after one attempt. Either way old ends as what the cell
    // held: on success it equalled the expected value.
    T old = kForm == AtomicForm::Comparing ? operand(kWords, lane) : cell.load();
    while (!cell.compare_exchange_strong(old, combine(operation, old, operand(0, lane))) &&
           kForm != AtomicForm::Comparing)
      continue;
    for (unsigned word = 0; word < kWords; ++word) old_words[word][lane] = uint64_t{old} >> 32 * word;
  }
  if (kForm != AtomicForm::Silent) write_staging(step, execution, old_words);
}

void fence(const Step&, Execution&) { std::atomic_thread_fence(std::memory_order_seq_cst); }

// Doesn't wait here; it only leaves a flag for whoever runs the warp.
void barrier(const Step&, Execution& execution) { execution.reached_barrier = true; }

// The simulated core counts one cycle a nanosecond.
void read_clock(const Step& step, Execution& execution) {
  using Tick = std::chrono::duration<double, std::ratio<1, gpu::kTimestampHertz>>;
  // Read once, so all lanes get the same time, split into a low and a high word.
  std::chrono::nanoseconds now = std::chrono::steady_clock::now().time_since_epoch();
  uint64_t value = step.modifiers.has(ModId::system_timestamp) ? static_cast<uint64_t>(Tick(now).count()) : now.count();
  write_staging(step, execution, std::array{Lanes::all(value), Lanes::all(value >> 32)});
}

// `bytes` must match the routine's template argument: the accessor checks bounds with it, while
// the routine moves as much as its own argument says.
struct MemoryMessage {
  Opcode operation;
  Routine routine;
  unsigned bytes;
};

constexpr MemoryMessage kMessages[] = {
    {Opcode::LOAD_I8, load<1>, 1},
    {Opcode::LOAD_I16, load<2>, 2},
    {Opcode::LOAD_I24, load<3>, 3},
    {Opcode::LOAD_I32, load<4>, 4},
    {Opcode::LOAD_I48, load<6>, 6},
    {Opcode::LOAD_I64, load<8>, 8},
    {Opcode::LOAD_I96, load<12>, 12},
    {Opcode::LOAD_I128, load<16>, 16},
    {Opcode::STORE_I8, store<1>, 1},
    {Opcode::STORE_I16, store<2>, 2},
    {Opcode::STORE_I24, store<3>, 3},
    {Opcode::STORE_I32, store<4>, 4},
    {Opcode::STORE_I48, store<6>, 6},
    {Opcode::STORE_I64, store<8>, 8},
    {Opcode::STORE_I96, store<12>, 12},
    {Opcode::STORE_I128, store<16>, 16},
    {Opcode::ATOM_I32, atomic<uint32_t, AtomicForm::Silent>, 4},
    {Opcode::ATOM_I64, atomic<uint64_t, AtomicForm::Silent>, 8},
    {Opcode::ATOM_RETURN_I32, atomic<uint32_t, AtomicForm::Returning>, 4},
    {Opcode::ATOM_RETURN_I64, atomic<uint64_t, AtomicForm::Returning>, 8},
    {Opcode::AXCHG_I32, atomic<uint32_t, AtomicForm::Returning>, 4},
    {Opcode::AXCHG_I64, atomic<uint64_t, AtomicForm::Returning>, 8},
    {Opcode::ACMPXCHG_I32, atomic<uint32_t, AtomicForm::Comparing>, 4},
    {Opcode::ACMPXCHG_I64, atomic<uint64_t, AtomicForm::Comparing>, 8},
    {Opcode::FENCE, fence, 0},
    {Opcode::BARRIER, barrier, 0},
    {Opcode::LD_GCLK, read_clock, 0},
};

}  // namespace

Routine select_memory_message(Opcode operation, Step& step) {
  auto message = std::ranges::find(kMessages, operation, &MemoryMessage::operation);
  // Leaves the step untouched for foreign operations, because select_step goes on to offer it to
  // the next selector.
  if (message == std::end(kMessages)) return nullptr;
  // Replaces the component count that select_step put here: for these messages the count is in
  // bytes per lane.
  step.message.count = message->bytes;
  step.message.variant = getModifier(step.modifiers, FamId::segment);
  return message->routine;
}

}  // namespace quor::sim

/*
 * Moves the operands of a message between the register file and the arrays that routines compute
 * on. Both directions go through staging_mask, which faults on a range past the last register and
 * yields the bits that are noted in execution.staging. The component functions build on the
 * register ones: wider formats pass straight through, while 16-bit ones are split or joined two to
 * a register.
 */
#include "simulator/core/routines/staging.h"

#include "gpu/arith/primitives.h"
#include "simulator/core/routines/half_float.h"

namespace quor::sim {
namespace {

using gpu::RegisterFormat;

bool is_16_bit(RegisterFormat format) {
  return format == RegisterFormat::F16 || format == RegisterFormat::I16 || format == RegisterFormat::U16;
}

// The range is checked before the shift, so the bits stay within the register count. Three
// registers from r4 give 0b111 << 4, or 0x70.
uint64_t staging_mask(const Step& step, unsigned count) {
  if (step.message.staging + count > gpu::isa::kRegisterCount) {
    raise_fault(gpu::EventCode::InstructionRuleFault, "%u staging registers from r%u", count, step.message.staging);
  }
  return low_mask(count) << step.message.staging;
}

void widen_halves(const Step& step, Execution&) {
  Lanes low, high;
  for (unsigned lane = 0; lane < kWarpWidth; ++lane) {
    low[lane] = widen_half(step.source(0)[lane]);
    high[lane] = widen_half(step.source(0)[lane] >> 16);
  }
  step.result[0] = low;
  step.result[1] = high;
}

// Fills pair[0] from the low half of each lane and pair[1] from the high one. The word 0xfffe0003
// gives 3 and 0xfffffffe as I16, but 3 and 0xfffe as U16.
void unpack_pair(const Lanes& word, RegisterFormat format, Lanes* pair, Execution& execution) {
  static const Routine widen = vectorised<widen_halves>();
  if (format == RegisterFormat::F16) return widen({.result = pair, .sources = {&word}}, execution);
  for (unsigned lane = 0; lane < kWarpWidth; ++lane) {
    for (unsigned half : {0, 1}) {
      auto value = static_cast<uint16_t>(word[lane] >> 16 * half);
      pair[half][lane] = format == RegisterFormat::I16 ? static_cast<int16_t>(value) : value;
    }
  }
}

Lanes pack_pair(const Lanes& low, const Lanes& high, RegisterFormat format, Execution& execution) {
  static const Routine narrow =
      lanewise<[](Inputs in) { return narrow_pair(in.fa(), in.fb()); },
               [](Inputs in) { return gpu::gpualu_f32_to_f16(in.a) | uint32_t{gpu::gpualu_f32_to_f16(in.b)} << 16; }>();
  Lanes word;
  if (format == RegisterFormat::F16) {
    narrow({.result = &word, .sources = {&low, &high, &low, &high}}, execution);
  } else {
    // The low value is cut to 16 bits, or its upper bits would spill into the high half: 0x12345
    // and 6 give 0x00062345.
    for (unsigned lane = 0; lane < kWarpWidth; ++lane) word[lane] = static_cast<uint16_t>(low[lane]) | high[lane] << 16;
  }
  return word;
}

}  // namespace

// Returns a view of the live registers, not a copy, so a later write to them shows through the
// span.
std::span<const Lanes> read_staging(const Step& step, Execution& execution, unsigned count) {
  execution.staging.reads |= staging_mask(step, count);
  return {&execution.registers[step.message.staging], count};
}

void write_staging(const Step& step, Execution& execution, std::span<const Lanes> words) {
  execution.staging.writes |= staging_mask(step, words.size());
  for (size_t index = 0; index < words.size(); ++index) {
    write_lanes(execution.registers[step.message.staging + index], words[index], execution.active);
  }
}

// An odd count still unpacks its last register whole: three F16 components read two registers and
// fill four components. Those not filled stay zero.
Components read_components(const Step& step, Execution& execution, unsigned count) {
  Components components{};
  RegisterFormat format = step.message.format;
  if (!is_16_bit(format)) {
    std::ranges::copy(read_staging(step, execution, count), components.begin());
    return components;
  }
  Lanes* pair = components.data();
  for (const Lanes& word : read_staging(step, execution, div_round_up(count, 2))) {
    unpack_pair(word, format, pair, execution);
    pair += 2;
  }
  return components;
}

// A 16-bit format allows at most four components, as `words` holds two registers. With three, the
// upper half of the second register is written as zero.
void write_components(const Step& step, Execution& execution, const Components& components, unsigned count,
                      RegisterFormat format) {
  if (!is_16_bit(format)) return write_staging(step, execution, std::span(components).first(count));
  std::array<Lanes, 2> words;
  for (unsigned index = 0; index < count; index += 2) {
    words[index / 2] =
        pack_pair(components[index], index + 1 < count ? components[index + 1] : Lanes{}, format, execution);
  }
  write_staging(step, execution, std::span(words).first(div_round_up(count, 2)));
}

FragmentUnit& fragment_unit(Execution& execution) {
  if (!execution.fragments)
    raise_fault(gpu::EventCode::InvalidInstruction, "a fragment instruction outside a fragment job");
  return *execution.fragments;
}

}  // namespace quor::sim

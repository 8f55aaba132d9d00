/*
 * Turns decoded instructions into steps by choosing a routine and filling in the Mode that the
 * routine reads when it runs. select_step translates the modifiers and clause header first, then
 * offers the step to each group's selector until one returns a routine. Source modifiers and
 * clamps become routines of their own, made by source_modifier_steps and clamp_routine, so the
 * selectors need not deal with them.
 */
#include "simulator/core/routines/routines.h"

#include "gpu/arith/primitives.h"
#include "simulator/core/routines/half_float.h"

namespace quor::sim {
namespace {

using namespace gpu::isa;
using gpu::RegisterFormat;
using gpu::Rounding;

constexpr uint32_t kBothHalves = 0x00010001;

Rounding rounding_of(ModId modifier) {
  switch (modifier) {
    case ModId::round_up: return Rounding::Up;
    case ModId::round_down: return Rounding::Down;
    case ModId::round_zero: return Rounding::TowardZero;
    case ModId::round_na: return Rounding::NearestAway;
    case ModId::round_odd: return Rounding::Odd;
    default: return Rounding::NearestEven;
  }
}

RegisterFormat format_of(ModId modifier) {
  switch (modifier) {
    case ModId::f16: return RegisterFormat::F16;
    case ModId::s32: return RegisterFormat::I32;
    case ModId::u32: return RegisterFormat::U32;
    case ModId::s16: return RegisterFormat::I16;
    case ModId::u16: return RegisterFormat::U16;
    default: return RegisterFormat::F32;
  }
}

// Rests on the record's name alone, so renaming a record can change how its comparisons and clamps
// behave.
bool works_on_halves(const VestrelOpcodeRecord& record) { return record.name.find("V2") != std::string_view::npos; }

// The value of one element of a true comparison.
uint32_t truth_of(const Instruction& instruction) {
  VestrelModifierRef slot;
  initModifierRef(slot, instruction.opcode, kInstructionSlot);
  // Where the instruction has no choice of truth value, all ones serves as well, since a select
  // only asks whether the outcome is nonzero.
  if (!slot.accepts(FamId::truth) || instruction.modifiers.has(ModId::m1)) return ~0u;
  if (!instruction.modifiers.has(ModId::f1)) return 1;
  return works_on_halves(instruction.record()) ? gpu::kF16.one() : gpu::kF32.one();
}

// Turns the test into one mask for each way that two values can relate, and compare() combines
// those that apply. With le and a truth of 1, less and equal become 1 and the others 0, so 2
// against 3 gives 1 and a NaN gives 0. Only ne holds for unordered values, which is where it
// differs from gtlt.
void set_comparison(Mode& mode, ModId test, uint32_t truth) {
  auto holds = [&](std::initializer_list<ModId> tests) { return std::ranges::count(tests, test) ? truth : 0; };
  mode.if_less = holds({ModId::lt, ModId::le, ModId::ne, ModId::gtlt, ModId::total});
  mode.if_equal = holds({ModId::eq, ModId::le, ModId::ge, ModId::total});
  mode.if_greater = holds({ModId::gt, ModId::ge, ModId::ne, ModId::gtlt});
  mode.if_unordered = holds({ModId::ne});
}

unsigned component_count(PackedModifierList modifiers) {
  return modifiers.has(ModId::v4) ? 4 : modifiers.has(ModId::v3) ? 3 : modifiers.has(ModId::v2) ? 2 : 1;
}

// The names of the lane modifiers spell the lanes that they choose, lowest first: h10, b0011, b2.
// Gives, in each byte, how far the source is shifted to supply that byte of the result.
uint32_t byte_shifts(ModId modifier) {
  // For h10, bytes 0 and 1 come from lane 1 with shifts 16 and 24, and bytes 2 and 3 from lane 0
  // with shifts 0 and 8, giving 0x08001810. The modulo repeats a short name, so b2 gives
  // 0x10101010.
  std::string_view name = getModifierName(modifier);
  unsigned lane_bytes = name[0] == 'h' ? 2 : 1;
  std::string_view lanes = name.substr(1);
  uint32_t shifts = 0;
  for (unsigned byte = 0; byte < sizeof(uint32_t); ++byte) {
    unsigned lane = lanes[byte / lane_bytes % lanes.size()] - '0';
    shifts |= 8 * (lane * lane_bytes + byte % lane_bytes) << 8 * byte;
  }
  return shifts;
}

// Each shift brings the wanted byte to the bottom, and packed() cuts off the rest. Shifts of
// 0x08001810 turn 0x44332211 into 0x22114433.
uint32_t move_bytes(Inputs in) {
  return packed<uint8_t>([&](uint8_t shift) { return in.a >> shift; }, in.mode.shift);
}
uint32_t widen(Inputs in) { return widen_half(in.a >> in.mode.shift); }
// Clears before it flips, so abs together with neg gives the negated magnitude: 0xbf800000 for
// 1.0.
uint32_t change_bits(Inputs in) { return (in.a & in.mode.keep) ^ in.mode.flip; }

// The clamps work on single precision, so each half is widened, clamped and narrowed again by
// itself.
template <auto kClamp>
Routine clamp_with(bool halves) {
  if (!halves) return lanewise<[](Inputs in) { return kClamp(in.a); }>();
  return lanewise<[](Inputs in) {
    return packed<uint16_t>([](uint16_t half) { return narrow_to_half(to_float(kClamp(widen_half(half)))); }, in.a);
  }>();
}

}  // namespace

Step select_step(const Instruction& instruction, ClauseHeader header) {
  const VestrelOpcodeRecord& record = instruction.record();
  Step step{.modifiers = instruction.modifiers};
  // The routine is still null here, which tells the caller that the instruction is lacking.
  if (!isAvailable(instruction.opcode, kDefaultFeatures)) return step;

  // Mode and message must be filled in before the selectors run: some pick a routine by the
  // rounding mode, and some overwrite parts of the message.
  step.mode.rounding = rounding_of(getModifier(step.modifiers, FamId::round_any));
  step.mode.suppress_infinity = header.get(ClauseHeader::kSuppressInfinity);
  step.mode.suppress_nan = header.get(ClauseHeader::kSuppressNan);
  set_comparison(step.mode, getModifier(step.modifiers, FamId::float_test), truth_of(instruction));
  step.message = {header.get(ClauseHeader::kStagingRegister), component_count(step.modifiers),
                  format_of(getModifier(step.modifiers, FamId::format))};

  for (auto select : {select_single_precision, select_half_precision, select_table, select_conversion, select_integer,
                      select_control, select_memory_message, select_graphics_message}) {
    // Assigns and tests at once: the first routine that isn't null ends the search, and if there
    // is none the routine stays null.
    if ((step.routine = select(record.operation, step))) break;
  }
  return step;
}

std::vector<Step> source_modifier_steps(const VestrelModifierRef& slot, PackedModifierList modifiers) {
  std::vector<Step> steps;
  Mode bits;
  for (ModId modifier : modifiers) {
    // Each modifier must belong to a family of this slot, as the result is dereferenced unchecked.
    switch (*slot.familyOfModifier(modifier)) {
      case FamId::abs: bits.keep = ~kSingleSign; break;
      case FamId::neg: bits.flip = kSingleSign; break;
      case FamId::abs16: bits.keep = ~(kHalfSign * kBothHalves); break;
      case FamId::neg16: bits.flip = kHalfSign * kBothHalves; break;
      case FamId::not_: bits.flip = ~0u; break;
      case FamId::widen:
        steps.push_back({.routine = lanewise<widen>(), .mode = {.shift = modifier == ModId::h1 ? 16u : 0u}});
        break;
      default: steps.push_back({.routine = lanewise<move_bytes>(), .mode = {.shift = byte_shifts(modifier)}});
    }
  }
  // Sign and bit changes are gathered into one step that goes last, so they act on the value after
  // widening or moving. It is left out when it would change nothing, and no modifiers give no
  // steps.
  if (~bits.keep | bits.flip) steps.push_back({.routine = lanewise<change_bits>(), .mode = bits});
  return steps;
}

Routine clamp_routine(const Instruction& instruction) {
  ModId clamp = getModifier(instruction.modifiers, FamId::clamp);
  if (clamp == ModId::none) return nullptr;
  bool halves = works_on_halves(instruction.record());
  if (clamp == ModId::clamp_0_1) return clamp_with<gpu::gpualu_f32_clamp_0_1>(halves);
  // Any clamp other than the two named ones ends up as the nonnegative clamp.
  return clamp == ModId::clamp_m1_1 ? clamp_with<gpu::gpualu_f32_clamp_m1_1>(halves)
                                    : clamp_with<gpu::gpualu_f32_clamp_nonneg>(halves);
}

Routine copy_routine() {
  return lanewise<[](Inputs in) { return in.a; }>();
}

}  // namespace quor::sim

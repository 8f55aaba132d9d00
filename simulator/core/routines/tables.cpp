/*
 * Chooses the routine that applies a table or special function to the lanes of a step, given its
 * opcode. Modifiers are looked at while the routine is selected, so the one returned has that
 * choice built in. Functions that need just the operands are wrapped in `unary` or `binary`, which
 * give them the signature of a Routine.
 */
#include "gpu/arith/estimates.h"
#include "gpu/arith/math_functions.h"
#include "simulator/core/routines/lanewise.h"
#include "simulator/core/routines/routines.h"

namespace quor::sim {
namespace {

using namespace gpu;

// The function is a template argument, not a run-time one, so each instance is a plain function
// that a Routine can hold.
template <auto kFunction>
void unary(const Step& step, Execution& execution) {
  lane_by_lane<[](Inputs in) -> uint32_t { return kFunction(in.a); }>(step, execution);
}

template <auto kFunction>
void binary(const Step& step, Execution& execution) {
  lane_by_lane<[](Inputs in) -> uint32_t { return kFunction(in.a, in.b); }>(step, execution);
}

// A routine that applies a table to every lane.
constexpr auto unary_routine = []<auto kTable>() -> Routine { return unary<kTable>; };

}  // namespace

// Gives null for an opcode that has no routine here, so the caller must test the result before
// calling it.
Routine select_table(Opcode operation, Step& step) {
  bool offset = step.modifiers.has(ModId::offset);
  const auto carries = [&step](ModId code) { return step.modifiers.has(code); };
  switch (operation) {
    case Opcode::FRCP_F32:
      // The two flushed functions bypass `unary` because `suppressed` needs in.mode, which `unary`
      // does not hand on.
      return lane_by_lane<[](Inputs in) { return suppressed(in.mode, kF32, gpualu_f32_rcp_flushed(in.a)); }>;
    case Opcode::FRSQ_F32:
      return lane_by_lane<[](Inputs in) { return suppressed(in.mode, kF32, gpualu_f32_rsqrt_flushed(in.a)); }>;
    case Opcode::FEXP_F32: return binary<gpualu_exp2_fixed>;
    case Opcode::FLOGD_F32: return unary<gpualu_log2_table>;
    case Opcode::FRCP_APPROX_F32: return unary<gpualu_f32_rcp_estimate>;
    // Wrapped in a lambda because `unary` passes a single operand and the estimate is given a
    // second argument.
    case Opcode::FRSQ_APPROX_F32: return unary<[](F32 a) { return gpualu_f32_rsqrt_estimate(a, true); }>;
    case Opcode::FRCP_F16: return unary<gpualu_f16_rcp>;
    case Opcode::FRSQ_F16: return unary<[](F16 a) { return gpualu_f16_rsqrt(a); }>;
    // The chooser gets `unary_routine` to build its result with, because `unary` needs its table
    // at compile time.
    case Opcode::FEXP_TABLE: return with_exponential_table(carries, unary_routine);
    case Opcode::FLOG_TABLE: return with_logarithm_table(carries, unary_routine);
    case Opcode::FSIN_TABLE: return offset ? unary<gpualu_sinpi_sin_table> : unary<gpualu_sin_step_table>;
    case Opcode::FCOS_TABLE: return offset ? unary<gpualu_sinpi_cos_table> : unary<gpualu_cos_step_table>;
    case Opcode::FSINCOS_OFFSET: return unary<gpualu_sinpi_correction>;
    case Opcode::FATAN_ASSIST: return binary<gpualu_atan2_reduce>;
    case Opcode::FATAN_TABLE: return binary<gpualu_atan2_offset>;
    case Opcode::FRCBRT_APPROX: return unary<gpualu_f32_rcbrt_estimate>;
    case Opcode::FRCBRT_FACTOR: return unary<gpualu_cbrt_exp_factor>;
    case Opcode::FRCBRT_EXPONENT: return unary<gpualu_cbrt_exp_third>;
    case Opcode::FPOW_SPECIAL:
      if (step.modifiers.has(ModId::powr))
        return binary<[](F32 x, F32 y) { return gpualu_pow_special(PowerKind::Powr, x, y); }>;
      return binary<[](F32 x, F32 y) { return gpualu_pow_special(PowerKind::Pow, x, y); }>;
    case Opcode::FPOW_APPLY: return binary<gpualu_pow_fixup>;
    default: return nullptr;
  }
}

}  // namespace quor::sim

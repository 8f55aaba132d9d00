/*
 * Checks the simulator's instruction routines against reference functions and host arithmetic.
 * Most tests pass operand sets to run_instruction, which wraps the instruction in a small compute
 * job with one thread for each set, runs it on a TestMachine and returns the words that the
 * threads stored. The expected values are compared bit for bit, NaNs included. The last test runs
 * no shader: it asks for a routine for each modifier combination of the available instructions.
 */
#include "simulator/core/routines/routines.h"

#include <gtest/gtest.h>

#include <random>

#include "gpu/arith/ieee_float.h"
#include "gpu/arith/primitives.h"
#include "simulator/core/tests/test_machine.h"

namespace quor::sim {
namespace {

using namespace gpu;
using Word = uint32_t;

// The job loads this as one 128-bit value into r0 to r3, at 16 bytes times the thread index, so
// the size and the order of the fields must stay as they are.
struct Operands {
  Word a, b, c, e;
};

// Mixes edge cases with values likely to interact, since purely random words would seldom give
// operands of similar size. The edge table includes pairs of 16-bit patterns for the V2F16
// instructions.
Word interesting_word(std::mt19937& random) {
  constexpr Word kEdges[] = {0,          1,          0x80000000, 0x7fffffff, 0xffffffff, 0x7f800000, 0xff800000,
                             0x7f7fffff, 0x00800000, 0x007fffff, 0x3f800000, 0x3fc00000, 0x4f000000, 0xcf000000,
                             0x7c00fc00, 0x7bff0001, 0x3c008000, 0x7e010400, 0x477ff000};
  Word bits = random();
  switch (random() % 6) {
    case 0: return kEdges[bits % std::size(kEdges)];
    // Small integers from -300 to 299, the negative ones wrapped to 32 bits: a remainder of 0
    // gives 0xfffffed4.
    case 1: return bits % 600 - 300;
    // Floats of either sign with magnitudes from 2^-7 (0x3c000000) to just under 512 (0x43fff000).
    // Their low 12 bits are clear, so more results are exact or lie on a tie.
    case 2: return (bits & 0x87fff000) + 0x3c000000;
    // Two halves of either sign with magnitudes from 0.25 (0x3400) to just under 4 (0x43ff).
    // Neither sum carries out of its half.
    case 3: return (bits & 0x8ff08fff) + 0x34003400;
    default: return bits;
  }
}

// Runs one instruction on the operands r0 to r3, as threads of a job, and gives its results r4.
std::vector<Word> run_instruction(const std::string& instruction, const std::vector<Operands>& operands,
                                  const std::string& modes = "") {
  TestMachine machine;
  std::span<Word> results = machine.allocate<Word>(operands.size());
  // Three clauses: load the operands, run the instruction, store r4. The instruction has a clause
  // of its own so that `modes` applies to it and not to the loads or stores around it. r60 is the
  // thread's index, shifted by 4 for the 16-byte operands and by 2 for the 4-byte results.
  std::string text =
      "{ wait(0)\n LSHIFT_I32 r8, r60, 4\n LSHIFT_I32 r9, r60, 2\n*NOP\n LOAD_I128 r0, u0, u0.w1, r8\n}\n{ " + modes +
      "\n*MOV_I32 r3, r3\n+NOP\n" + instruction + "\n}\n{ end\n STORE_I32 r4, u1, u1.w1, r9\n}";
  EXPECT_EQ(machine.run(text, {machine.upload(operands), machine.address_of(results)}, operands.size()), "")
      << instruction;
  // Copied out because the span points into memory that goes with the machine.
  return {results.begin(), results.end()};
}

// Applies the operation to the low and high halves separately. The cast to F16 keeps a negative
// result, such as the -1 of a true comparison, from spilling into the upper half.
template <typename Operation>
Word halves(Operands in, Operation operation) {
  return static_cast<F16>(operation(in.a, in.b, in.c)) |
         Word{static_cast<F16>(operation(in.a >> 16, in.b >> 16, in.c >> 16))} << 16;
}

// Widens with the sign to 64 bits, so the references can add or multiply two words without
// overflow before they shift the result down.
int64_t s(Word word) { return static_cast<int32_t>(word); }

TEST(Routines, AgreeWithTheArithmeticModelAndTheHost) {
  using In = Operands;
  // The instruction text must write r4 and may read r0 to r3, which its reference sees as a, b, c
  // and e.
  const std::pair<std::string, Word (*)(In)> cases[] = {
      {"FMA_F32 r4, r0, r1, r2", [](In in) { return gpualu_f32_fma(in.a, in.b, in.c); }},
      {"FMA_F32.clamp_0_1 r4, r0.abs.neg, r1.h1, r2.neg",
       [](In in) {
         // .abs.neg makes the sign bit set whatever it was, hence the OR; .h1 takes the upper half
         // and widens it.
         return gpualu_f32_clamp_0_1(gpualu_f32_fma(in.a | kF32SignBit, gpualu_f16_to_f32(in.b >> 16), f32_neg(in.c)));
       }},
      {"FMUL_F32.round_zero r4, r0, r1", [](In in) { return gpualu_f32_mul(in.a, in.b, Rounding::TowardZero); }},
      {"FADD_F32.clamp_m1_1 r4, r0, r1", [](In in) { return gpualu_f32_clamp_m1_1(gpualu_f32_add(in.a, in.b)); }},
      {"FMAX_F32 r4, r0, r1", [](In in) { return gpualu_f32_max_num(in.a, in.b); }},
      {"FMIN_F32.nan_propagate r4, r0, r1", [](In in) -> Word { return soft_min(kF32, in.a, in.b); }},
      {"FCMP_F32.ne.f1 r4, r0, r1", [](In in) { return cmpbep_sf_f32_eq(in.a, in.b) ? 0 : kF32One; }},
      {"CSEL_F32.le r4, r0, r1, r2, r3", [](In in) { return cmpbep_sf_f32_le(in.a, in.b) ? in.c : in.e; }},
      {"FROUND_F32.round_up r4, r0", [](In in) { return gpualu_f32_round_integral(in.a, Rounding::Up); }},
      {"FREXPM_F32.sqrt r4, r0", [](In in) { return gpualu_f32_mantissa_even_exp(in.a); }},
      {"FREXPE_F32.sqrt.neg r4, r0", [](In in) -> Word { return gpualu_f32_exponent_half_negated(in.a); }},
      {"FREXPE_F32.log r4, r0", [](In in) -> Word { return gpualu_f32_exponent_centred(in.a); }},
      {"LDEXP_F32 r4, r0, r1", [](In in) { return gpualu_f32_ldexp(in.a, in.b); }},
      {"FMA_RSCALE_F32.n r4, r0, r1, r2, r3", [](In in) { return gpualu_f32_fma_scale_zero(in.a, in.b, in.c, in.e); }},
      {"FMUL_RSCALE_F32.left r4, r0, r1, r2", [](In in) { return gpualu_f32_mul_scale_zero_inf(in.a, in.b, in.c); }},
      {"FADD_RSCALE_F32 r4, r0, r1, r2", [](In in) { return gpualu_f32_add_scale(in.a, in.b, in.c); }},
      {"FMA_V2F16 r4, r0, r1, r2",
       [](In in) { return halves(in, [](F16 a, F16 b, F16 c) { return gpualu_f16_fma(a, b, c); }); }},
      {"FMUL_V2F16 r4, r0.h10, r1.neg",
       [](In in) {
         return halves({std::rotl(in.a, 16), in.b ^ 0x80008000},
                       [](F16 a, F16 b, F16) { return gpualu_f16_mul(a, b); });
       }},
      {"FADD_V2F16.clamp_0_inf r4, r0, r1",
       [](In in) {
         // Compared as unsigned bits, both negative values and NaNs with a clear sign lie above
         // infinity, 0x7c00, so one test turns them to 0: -1 is 0xbc00.
         return halves(
             in, [](F16 a, F16 b, F16) { return gpualu_f16_add(a, b) > kF16.infinity() ? 0 : gpualu_f16_add(a, b); });
       }},
      {"FMIN_V2F16 r4, r0, r1",
       [](In in) { return halves(in, [](F16 a, F16 b, F16) { return soft_min_num(kF16, a, b); }); }},
      {"FCMP_V2F16.lt.m1 r4, r0, r1",
       [](In in) { return halves(in, [](F16 a, F16 b, F16) { return -cmpbep_sf_f16_lt(a, b); }); }},
      {"V2F32_TO_V2F16 r4, r0, r1",
       [](In in) { return gpualu_f32_to_f16(in.a) | Word{gpualu_f32_to_f16(in.b)} << 16; }},
      {"F32_TO_S32.round_zero r4, r0", [](In in) -> Word { return gpualu_f32_to_s32(in.a, Rounding::TowardZero); }},
      {"F32_TO_U32 r4, r0", [](In in) { return gpualu_f32_to_u32(in.a, kNearest); }},
      {"S32_TO_F32.round_down r4, r0", [](In in) { return gpualu_s32_to_f32(in.a, Rounding::Down); }},
      {"U32_TO_F32 r4, r0", [](In in) { return std::bit_cast<Word>(static_cast<float>(in.a)); }},
      {"V2U16_TO_V2F16 r4, r0", [](In in) { return halves(in, [](F16 a, F16, F16) { return gpualu_u16_to_f16(a); }); }},
      {"S8_TO_S32 r4, r0.b2", [](In in) -> Word { return static_cast<int8_t>(in.a >> 16); }},
      {"SWZ_V4I8 r4, r0.b3210", [](In in) { return __builtin_bswap32(in.a); }},
      {"MKVEC_V2I16 r4, r0.h1, r1", [](In in) { return in.a >> 16 | in.b << 16; }},
      {"IADD_S32.sat r4, r0, r1", [](In in) -> Word { return gpualu_sat_add_s32(in.a, in.b); }},
      {"ISUB_V2U16.sat r4, r0, r1",
       [](In in) { return halves(in, [](F16 a, F16 b, F16) { return std::max(a - b, 0); }); }},
      {"HADD_S32.round_up r4, r0, r1", [](In in) -> Word { return (s(in.a) + s(in.b) + 1) >> 1; }},
      {"IMUL_HIGH_S32 r4, r0, r1", [](In in) -> Word { return s(in.a) * s(in.b) >> 32; }},
      {"IMUL_HIGH_U32 r4, r0, r1", [](In in) -> Word { return uint64_t{in.a} * in.b >> 32; }},
      {"ICMP_S32.gt r4, r0, r1", [](In in) -> Word { return s(in.a) > s(in.b); }},
      {"ARSHIFT_V2I16 r4, r0, r1", [](In in) { return halves(in, [](int16_t a, F16 b, F16) { return a >> b % 16; }); }},
      {"AND_I32 r4, r0, r1.not", [](In in) { return in.a & ~in.b; }},
      {"MUX_I32.neg r4, r0, r1, r2", [](In in) { return s(in.c) < 0 ? in.a : in.b; }},
      {"MUX_V2I16 r4, r0, r1, r2",
       [](In in) { return halves(in, [](F16 a, F16 b, F16 c) { return c == 0 ? a : b; }); }},
      {"LSHIFT_DOUBLE_I32 r4, r0, r0, r1", [](In in) { return std::rotl(in.a, in.b % 32); }},
      {"CLZ_U32.mask r4, r0", [](In in) -> Word { return in.a ? std::countl_zero(in.a) : -1; }},
  };
  // The default seed makes the operands the same in each run, so a failure can be repeated.
  std::mt19937 random;
  std::vector<Operands> operands(20000);
  for (Operands& each : operands)
    each = {interesting_word(random), interesting_word(random), interesting_word(random), interesting_word(random)};
  for (const auto& [instruction, reference] : cases) {
    std::vector<Word> results = run_instruction(instruction, operands);
    for (size_t index = 0; index < operands.size(); ++index) {
      auto [a, b, c, e] = operands[index];
      EXPECT_EQ(results[index], reference(operands[index]))
          << instruction << std::hex << " of " << a << " " << b << " " << c << " " << e;
      // One mismatch is enough for an instruction; otherwise a broken routine could report up to
      // 20000.
      if (results[index] != reference(operands[index])) break;
    }
  }
}

// -2^127 times 2^127 overflows to minus infinity, which becomes the largest finite negative value,
// 0xff7fffff. Infinity times 0 is a NaN, which becomes 0.
TEST(Routines, AClauseCanSuppressInfinitiesAndNans) {
  std::vector<Word> results = run_instruction("FMUL_F32 r4, r0, r1", {{0xff000000, 0x7f000000}, {kF32Infinity, 0}},
                                              "suppress_inf suppress_nan");
  EXPECT_EQ(results, (std::vector<Word>{0xff7fffff, 0}));
}

// Seven threads leave lane 7 empty. With .xor and 2, lane 0 reads lane 2 (12), while lane 5 would
// read lane 7 and gets the 1 that .i1 asks for instead.
TEST(Routines, LanesReadWithinTheirCluster) {
  std::vector<Operands> lanes = {{10}, {11}, {12}, {13}, {14}, {15}, {16}};
  EXPECT_EQ(run_instruction("CLPER_I32.subgroup4 r4, r0, 1", lanes), (std::vector<Word>{11, 11, 11, 11, 15, 15, 15}));
  EXPECT_EQ(run_instruction("CLPER_I32.xor.i1 r4, r0, 2", lanes), (std::vector<Word>{12, 13, 10, 11, 16, 1, 14}));
}

// The directions point mainly along +x, -x, +y, -y, +z and -z, and the face number sits in the top
// three bits of r5. The selected coordinates are signed but not yet divided by the major axis: for
// +x, s is -z = -3 and t is -y = -2.
TEST(Routines, CubeCoordinatesFollowTheStandardsTable) {
  auto f = [](float value) { return std::bit_cast<Word>(value); };
  std::vector<Operands> directions = {{f(9), f(2), f(3)},  {f(-9), f(2), f(3)}, {f(1), f(9), f(3)},
                                      {f(1), f(-9), f(3)}, {f(1), f(2), f(9)},  {f(1), f(2), f(-9)}};
  std::string face = "CUBE_FACE r5, r0, r1, r2\n";
  EXPECT_EQ(run_instruction(face + "RSHIFT_I32 r4, r5, 29", directions), (std::vector<Word>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(run_instruction(face + "CUBE_SSEL r4, r2, r0, r5", directions),
            (std::vector{f(-3), f(3), f(1), f(1), f(1), f(-1)}));
  EXPECT_EQ(run_instruction(face + "CUBE_TSEL r4, r1, r2, r5", directions),
            (std::vector{f(-2), f(-2), f(3), f(-3), f(-2), f(-2)}));
}

// Walks the encodings rather than a list of names, so an instruction added to the simulated GPU's
// features fails here until it has a routine.
TEST(Routines, ExistForEveryInstructionOfTheSimulatedGpu) {
  for (unsigned number = 0; number < isa::kOpcodeCount; ++number) {
    Instruction instruction{Opcode(number)};
    if (isa::isNopOpcode(instruction.opcode) || !isa::isAvailable(instruction.opcode, isa::kDefaultFeatures)) continue;
    isa::VestrelModifierRef slot;
    isa::initModifierRef(slot, instruction.opcode, isa::kInstructionSlot);
    for (uint32_t combination = 0; combination < slot.hardwareValueCount(); ++combination) {
      instruction.modifiers = slot.decodeModifiers(combination);
      EXPECT_NE(select_step(instruction, {}).routine, nullptr) << instruction.record().name;
    }
  }
}

}  // namespace
}  // namespace quor::sim

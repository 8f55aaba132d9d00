// The subgroup operations, run on the simulated GPU at its warp width of 8, against a scalar model of each: with
// every invocation active, with one lane active, and with every other lane active. A lane that the model leaves
// undefined, such as one that reads an inactive lane, is not compared; an inactive lane must write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <functional>
#include <numeric>
#include <optional>
#include <random>

#include "tests/spirv/runner.h"

namespace quor::test {
namespace {

// Two warps, so that each operation has a neighbour group that it must not reach into: the 16
// invocations are lanes 0 to 7 of warp 0, then those of warp 1.
constexpr uint32_t kWarp = 8, kWarps = 2, kInvocations = kWarp * kWarps;
// Fills the result buffer before each run; expect_model looks for it in the lanes that a mask
// leaves out.
constexpr uint32_t kUntouched = 0xDEADBEEF;

// What one warp holds: each lane's operand x, and which lanes run the operation.
struct Warp {
  // Indexed by lane. Inactive lanes hold their operand as well, so a model has to consult active
  // before it uses one.
  std::array<uint32_t, kWarp> x;
  std::array<bool, kWarp> active;

  // In ascending order, which the models rely on: front() is the lowest active lane, the one that
  // subgroupElect and subgroupBroadcastFirst pick.
  std::vector<uint32_t> active_lanes() const {
    std::vector<uint32_t> lanes;
    for (uint32_t lane = 0; lane < kWarp; ++lane) {
      if (active[lane]) lanes.push_back(lane);
    }
    return lanes;
  }
  // x of `source`, defined only when that lane is active.
  std::optional<uint32_t> read(uint32_t source) const {
    // The range test comes first, as active has no element at 8 or beyond. A caller may hence pass
    // a source off the end of the warp, such as 7 + 3 = 10, and get an empty result.
    if (source >= kWarp || !active[source]) return std::nullopt;
    return x[source];
  }
};

using Model = std::function<std::optional<uint32_t>(const Warp&, uint32_t lane)>;

// The operands of the shaders, from x: f is a float whose sums and products of a warp are exact, b a bool, s signed.
constexpr char kOperands[] =
    "float f = float(int(x % 16u) - 8) * 0.25; float p = (x & 4u) != 0u ? 2.0 : -0.5;"
    "bool b = (x & 1u) == 1u; int s = int(x);";

// Mirrors f in kOperands and must change with it. The value runs from -2 to 1.75 in steps of 0.25,
// so x % 16 = 3 gives -1.25, and a sum over eight lanes is exact in whatever order it is taken.
float f_of(uint32_t x) { return float(int32_t(x % 16) - 8) * 0.25f; }
// Mirrors p: powers of two up to sign, so a product of eight of them moves the exponent, at most
// to 2 to the 8th or down to 2 to the -8th, and does not round.
float p_of(uint32_t x) { return (x & 4) ? 2.0f : -0.5f; }
bool b_of(uint32_t x) { return (x & 1) == 1; }

// Floats are compared by their bits, as the shaders return them through floatBitsToUint; no
// tolerance is applied.
uint32_t bits(float value) { return std::bit_cast<uint32_t>(value); }

// Folds `op` over the active lanes that `take` keeps, from `identity`.
template <typename T>
std::optional<uint32_t> fold(const Warp& warp, std::function<bool(uint32_t)> take, T identity,
                             std::function<T(uint32_t)> value, std::function<T(T, T)> op,
                             std::function<uint32_t(T)> out) {
  // The identity is what remains when take keeps no active lane, as in an exclusive scan at the
  // first active lane. The optional returned therefore always holds a value.
  T result = identity;
  for (uint32_t lane : warp.active_lanes()) {
    if (take(lane)) result = op(result, value(lane));
  }
  return out(result);
}

std::optional<uint32_t> reduce_uint(const Warp& warp, std::function<bool(uint32_t)> take, uint32_t identity,
                                    std::function<uint32_t(uint32_t, uint32_t)> op) {
  // T is written out here and at the other calls, since it cannot be deduced from lambdas passed
  // where a std::function is expected. Sums and products of uint32_t wrap modulo 2 to the 32nd, as
  // GLSL's uint does.
  return fold<uint32_t>(
      warp, take, identity, [&](uint32_t lane) { return warp.x[lane]; }, op, [](uint32_t v) { return v; });
}

auto everyone = [](uint32_t) { return true; };

// The reductions and both scans of one operation on x.
struct Arithmetic {
  const char* name;  // The GLSL function without "subgroup".
  // Seen directly in results: it is the exclusive scan of the first active lane, so Min must give
  // UINT32_MAX there and Mul 1.
  uint32_t identity;
  std::function<uint32_t(uint32_t, uint32_t)> op;
};

// One arithmetic operation of x over the warp, or its inclusive or exclusive scan.
Model arithmetic_model(const Arithmetic& a, const std::string& scan) {
  // a and scan are captured by copy because the model outlives both: rows() returns the table,
  // while kArithmetic is local to it. The lambda inside may hold references, as the fold ends
  // before this call returns.
  return [a, scan](const Warp& warp, uint32_t lane) {
    // Lane 4 with the even lanes active folds lanes 0, 2 and 4 inclusively, and 0 and 2
    // exclusively. A scan name other than these two means the whole warp.
    return reduce_uint(
        warp,
        [&](uint32_t other) { return scan == "Inclusive"   ? other <= lane
                                     : scan == "Exclusive" ? other < lane
                                                           : true; },
        a.identity, a.op);
  };
}

struct Row {
  // In the KHR test this holds assembly that defines %r_M instead of a GLSL expression.
  std::string expression;  // A uint of the lane, made from x, lane and the operands above.
  // Called for active lanes only; an empty result means that the value is undefined and is not
  // compared.
  Model model;
};

// A vote has one answer for the whole warp, so the lane goes unused. The bound lies at an eighth
// of the uint range: a single random operand usually passes, while eight together often do not.
std::optional<uint32_t> all_above(const Warp& w, uint32_t) {
  auto lanes = w.active_lanes();
  return uint32_t(std::ranges::all_of(lanes, [&](uint32_t l) { return w.x[l] > 0x20000000u; }));
}
// The bound is a quarter of the uint range. Inactive lanes have no say, so a low x there must not
// make this true.
std::optional<uint32_t> any_below(const Warp& w, uint32_t) {
  auto lanes = w.active_lanes();
  return uint32_t(std::ranges::any_of(lanes, [&](uint32_t l) { return w.x[l] < 0x40000000u; }));
}
std::optional<uint32_t> all_equal_bit(const Warp& w, uint32_t) {
  auto lanes = w.active_lanes();
  // Equality with the first active lane is enough to show that the lanes agree, and a lone lane
  // agrees with itself. One bit is compared because whole random words would hardly ever be equal.
  return uint32_t(
      std::ranges::all_of(lanes, [&](uint32_t l) { return (w.x[l] & 0x100u) == (w.x[lanes[0]] & 0x100u); }));
}
// Bit l is lane l, and an inactive lane leaves a 0 whatever its x. Lanes 0 and 2 active with x of
// 5 and 8 give the mask 1, since 8 & 3 is 0.
std::optional<uint32_t> ballot_of_low_bits(const Warp& w, uint32_t) {
  uint32_t mask = 0;
  for (uint32_t l : w.active_lanes()) mask |= uint32_t((w.x[l] & 3) != 0) << l;
  return mask;
}
// front() needs a lane to be active; every mask in kMasks keeps at least one in each warp.
std::optional<uint32_t> first(const Warp& w, uint32_t) { return w.read(w.active_lanes().front()); }
// Empty when lane 2 is inactive, as with lane 5 alone, so under that mask only the untouched lanes
// are compared.
std::optional<uint32_t> lane_two(const Warp& w, uint32_t) { return w.read(2); }

std::vector<Row> rows() {
  // subgroupAllEqual(lane / 16u) compares 0 with 0, as lanes stop at 7, so that vote must hold and
  // adds 2 to the model. The inverse ballot reads a constant instead of a vote: 0x5A has bits 1,
  // 3, 4 and 6 set.
  std::vector<Row> table = {
      {"uint(subgroupElect())",
       [](const Warp& w, uint32_t lane) { return uint32_t(lane == w.active_lanes().front()); }},
      {"uint(subgroupAll(x > 0x20000000u))", all_above},
      {"uint(subgroupAny(x < 0x40000000u))", any_below},
      {"uint(subgroupAllEqual(x & 0x100u)) + 2u * uint(subgroupAllEqual(lane / 16u))",
       [](const Warp& w, uint32_t lane) { return std::optional(*all_equal_bit(w, lane) + 2u); }},
      {"subgroupBroadcast(x, 2u)", lane_two},
      {"subgroupBroadcastFirst(x)", first},
      {"subgroupBallot((x & 3u) != 0u).x", ballot_of_low_bits},
      {"uint(subgroupInverseBallot(uvec4(0x5Au, 0u, 0u, 0u)))",
       [](const Warp&, uint32_t lane) { return std::optional((0x5Au >> lane) & 1); }},
      {"uint(subgroupBallotBitExtract(subgroupBallot((x & 2u) != 0u), (lane + 1u) % 8u))",
       [](const Warp& w, uint32_t lane) {
         // Lane 7 asks for the bit of lane 0. Unlike a read of x, the bit of an inactive lane is
         // defined, as 0, so the result is compared even then.
         const uint32_t other = (lane + 1) % kWarp;
         return std::optional(uint32_t(w.active[other] && (w.x[other] & 2) != 0));
       }},
  };
  // The counts and the first and last set bit of one ballot.
  const auto ballot = [](const Warp& w) {
    // Must say the same as the GLSL in kBallot. Testing x % 3 sets about two bits in three, which
    // leaves gaps for the counts and searches to get right.
    uint32_t mask = 0;
    for (uint32_t l : w.active_lanes()) mask |= uint32_t((w.x[l] % 3) != 0) << l;
    return mask;
  };
  const char* kBallot = "subgroupBallot((x % 3u) != 0u)";
  table.push_back({std::string("subgroupBallotBitCount(") + kBallot + ")",
                   [ballot](const Warp& w, uint32_t) { return std::optional<uint32_t>(std::popcount(ballot(w))); }});
  table.push_back(
      {std::string("subgroupBallotInclusiveBitCount(") + kBallot + ")", [ballot](const Warp& w, uint32_t lane) {
         // Keeps bits 0 to lane: the mask is 7 for lane 2 and 255 for lane 7.
         return std::optional<uint32_t>(std::popcount(ballot(w) & ((2u << lane) - 1)));
       }});
  table.push_back(
      {std::string("subgroupBallotExclusiveBitCount(") + kBallot + ")", [ballot](const Warp& w, uint32_t lane) {
         // Keeps the bits below lane: the mask is 3 for lane 2, and 0 for lane 0, whose count is
         // therefore 0.
         return std::optional<uint32_t>(std::popcount(ballot(w) & ((1u << lane) - 1)));
       }});
  table.push_back({std::string("subgroupBallotFindLSB(") + kBallot + ")", [ballot](const Warp& w, uint32_t) {
                     const uint32_t mask = ballot(w);
                     // The lowest set bit of an empty ballot is undefined. That arises when each
                     // active x is a multiple of 3, most easily with one lane active.
                     return mask ? std::optional<uint32_t>(std::countr_zero(mask)) : std::nullopt;
                   }});
  table.push_back({std::string("subgroupBallotFindMSB(") + kBallot + ")", [ballot](const Warp& w, uint32_t) {
                     const uint32_t mask = ballot(w);
                     // countl_zero counts down from bit 31: for 0x54 it gives 25, hence bit 6.
                     return mask ? std::optional<uint32_t>(31 - std::countl_zero(mask)) : std::nullopt;
                   }});
  // Lanes that read another lane.
  const std::pair<const char*, std::function<uint32_t(uint32_t)>> kReads[] = {
      {"subgroupShuffle(x, (lane + 3u) % 8u)", [](uint32_t lane) { return (lane + 3) % kWarp; }},
      {"subgroupShuffleXor(x, 5u)", [](uint32_t lane) { return lane ^ 5; }},
      {"subgroupShuffleUp(x, 2u)", [](uint32_t lane) { return lane >= 2 ? lane - 2 : kWarp; }},
      {"subgroupShuffleDown(x, 3u)", [](uint32_t lane) { return lane + 3; }},
      {"subgroupQuadBroadcast(x, 2u)", [](uint32_t lane) { return (lane & ~3u) | 2; }},
      {"subgroupQuadSwapHorizontal(x)", [](uint32_t lane) { return lane ^ 1; }},
      {"subgroupQuadSwapVertical(x)", [](uint32_t lane) { return lane ^ 2; }},
      {"subgroupQuadSwapDiagonal(x)", [](uint32_t lane) { return lane ^ 3; }},
  };
  // source is copied into the model because kReads goes away when rows() returns. Sources outside
  // the warp are left to Warp::read: lane 1 of ShuffleUp names 8, lane 6 of ShuffleDown names 9,
  // and neither is compared. Within a quad the swaps flip the low two bits, so lane 5 reads 4, 7
  // or 6, and the quad broadcast takes it to 6.
  for (const auto& [glsl, source] : kReads)
    table.push_back({glsl, [source](const Warp& w, uint32_t lane) { return w.read(source(lane)); }});

  // Integer arithmetic, reduced and scanned.
  const Arithmetic kArithmetic[] = {
      {"Add", 0, std::plus<uint32_t>()},
      {"Mul", 1, std::multiplies<uint32_t>()},
      {"Min", UINT32_MAX, [](uint32_t a, uint32_t b) { return std::min(a, b); }},
      {"Max", 0, [](uint32_t a, uint32_t b) { return std::max(a, b); }},
      {"And", UINT32_MAX, std::bit_and<uint32_t>()},
      {"Or", 0, std::bit_or<uint32_t>()},
      {"Xor", 0, std::bit_xor<uint32_t>()},
  };
  for (const Arithmetic& a : kArithmetic) {
    // The empty string gives the plain reduction, so Add makes subgroupAdd(x),
    // subgroupInclusiveAdd(x) and subgroupExclusiveAdd(x).
    for (const char* scan : {"", "Inclusive", "Exclusive"})
      table.push_back({std::string("subgroup") + scan + a.name + "(x)", arithmetic_model(a, scan)});
  }
  // Signed minimum and maximum, whose identities are the far ends of int.
  const auto signed_fold = [](bool is_max, bool inclusive) {
    return [=](const Warp& w, uint32_t lane) {
      // Folding as int32_t is what matters: 0x80000000 is the least int but lies in the middle of
      // the uints. The result goes back to a uint only at the end.
      return fold<int32_t>(
          w, [=](uint32_t other) { return !inclusive || other <= lane; }, is_max ? INT32_MIN : INT32_MAX,
          [&](uint32_t l) { return int32_t(w.x[l]); },
          [=](int32_t a, int32_t b) { return is_max ? std::max(a, b) : std::min(a, b); },
          [](int32_t v) { return uint32_t(v); });
    };
  };
  table.push_back({"uint(subgroupMin(s))", signed_fold(false, false)});
  table.push_back({"uint(subgroupInclusiveMax(s))", signed_fold(true, true)});
  // Floats whose sums and products are exact in any order.
  const auto float_fold = [](float identity, std::function<float(uint32_t)> value,
                             std::function<float(float, float)> op, bool inclusive) {
    // Copies the identity and the functions, so that the model can outlive this call; the
    // references inside last only as long as the fold.
    return [=](const Warp& w, uint32_t lane) {
      return fold<float>(
          w, [=](uint32_t other) { return !inclusive || other <= lane; }, identity,
          [&](uint32_t l) { return value(w.x[l]); }, op, bits);
    };
  };
  // The reduction and the inclusive scan share their identity and differ only in the lanes kept.
  table.push_back({"floatBitsToUint(subgroupAdd(f))", float_fold(0.0f, f_of, std::plus<float>(), false)});
  table.push_back({"floatBitsToUint(subgroupInclusiveAdd(f))", float_fold(0.0f, f_of, std::plus<float>(), true)});
  table.push_back({"floatBitsToUint(subgroupMul(p))", float_fold(1.0f, p_of, std::multiplies<float>(), false)});
  // Infinity is the identity of min, and disappears as soon as one active lane is folded in.
  table.push_back(
      {"floatBitsToUint(subgroupMin(f))", float_fold(
                                              INFINITY, f_of, [](float a, float b) { return std::min(a, b); }, false)});
  // Written out because float_fold offers only the reduction and the inclusive scan.
  table.push_back(
      {"floatBitsToUint(subgroupExclusiveMax(f))", [](const Warp& w, uint32_t lane) -> std::optional<uint32_t> {
         // The first active lane's exclusive scan is the identity, -infinity.
         return fold<float>(
             w, [=](uint32_t other) { return other < lane; }, -INFINITY, [&](uint32_t l) { return f_of(w.x[l]); },
             [](float a, float b) { return std::max(a, b); }, bits);
       }});
  // Booleans.
  const auto logical = [](bool identity, std::function<bool(bool, bool)> op) {
    return [=](const Warp& w, uint32_t) {
      return fold<bool>(
          w, everyone, identity, [&](uint32_t l) { return b_of(w.x[l]); }, op, [](bool v) { return uint32_t(v); });
    };
  };
  table.push_back({"uint(subgroupAnd(b))", logical(true, std::logical_and<bool>())});
  table.push_back({"uint(subgroupOr(b))", logical(false, std::logical_or<bool>())});
  // Inequality of bools is exclusive or, so the result is 1 when an odd number of active lanes
  // have b set.
  table.push_back({"uint(subgroupXor(b))", logical(false, std::not_equal_to<bool>())});
  // Clusters of four lanes.
  table.push_back({"subgroupClusteredAdd(x, 4u)", [](const Warp& w, uint32_t lane) {
                     return reduce_uint(
                         w, [=](uint32_t other) { return other / 4 == lane / 4; }, 0, std::plus<uint32_t>());
                   }});
  // Pairs: lane 5 combines with lane 4, and gives its own x when lane 4 is inactive.
  table.push_back({"subgroupClusteredXor(x, 2u)", [](const Warp& w, uint32_t lane) {
                     return reduce_uint(
                         w, [=](uint32_t other) { return other / 2 == lane / 2; }, 0, std::bit_xor<uint32_t>());
                   }});
  return table;
}

// One condition stated twice, for the shader and for the model. The two must agree, or
// expect_model would take active lanes for inactive ones.
struct Mask {
  const char* name;
  const char* glsl;  // Of lane.
  std::function<bool(uint32_t)> model;
};
// The position in this array picks the block of 16 results and the matching entry of
// kKhrConditions, so the two orders must stay in step.
const Mask kMasks[] = {{"all active", "true", [](uint32_t) { return true; }},
                       {"lane 5 alone", "lane == 5u", [](uint32_t lane) { return lane == 5; }},
                       {"even lanes", "(lane & 1u) == 0u", [](uint32_t lane) { return lane % 2 == 0; }}};

// The expression stands once per mask, inside an if, so that the operation itself sees only the
// lanes that the condition lets through. Choosing after the operation would run it with the whole
// warp active.
std::string shader(const std::string& expression) {
  std::string source = R"(#version 450
#extension GL_KHR_shader_subgroup_basic : require
#extension GL_KHR_shader_subgroup_vote : require
#extension GL_KHR_shader_subgroup_ballot : require
#extension GL_KHR_shader_subgroup_shuffle : require
#extension GL_KHR_shader_subgroup_shuffle_relative : require
#extension GL_KHR_shader_subgroup_arithmetic : require
#extension GL_KHR_shader_subgroup_clustered : require
#extension GL_KHR_shader_subgroup_quad : require
layout(local_size_x = )" +
                       std::to_string(kInvocations) +
                       R"() in;
layout(std430, binding = 0) buffer In { uint operands[]; };
layout(std430, binding = 1) buffer Out { uint results[]; };
void main() {
  uint id = gl_LocalInvocationIndex, lane = gl_SubgroupInvocationID;
  uint x = operands[id];
  )" + kOperands;
  for (size_t m = 0; m < std::size(kMasks); ++m) {
    // Mask m writes results m * 16 + id, so invocation 5 under mask 1 writes word 21.
    source += "\n  if (" + std::string(kMasks[m].glsl) + ") results[" + std::to_string(m * kInvocations) +
              "u + id] = " + expression + ";";
  }
  return source + "\n}\n";
}

// Compares the results of each mask, warp by warp, with the model.
void expect_model(const Row& row, const Words& operands, const Words& results, const char* module) {
  for (size_t m = 0; m < std::size(kMasks); ++m) {
    for (uint32_t warp = 0; warp < kWarps; ++warp) {
      // The model sees one warp at a time, rebuilt from the operands that the shader loaded by
      // invocation index. This relies on warp = id / 8 and lane = id % 8.
      Warp held;
      for (uint32_t lane = 0; lane < kWarp; ++lane) {
        held.x[lane] = operands[warp * kWarp + lane];
        held.active[lane] = kMasks[m].model(lane);
      }
      for (uint32_t lane = 0; lane < kWarp; ++lane) {
        // Mask 2, warp 1, lane 4 is word 2 * 16 + 8 + 4 = 44.
        const uint32_t found = results[m * kInvocations + warp * kWarp + lane];
        // An inactive lane expects the filler, so a stray write shows up; the model is not asked
        // about such a lane.
        const std::optional<uint32_t> expected = held.active[lane] ? row.model(held, lane) : kUntouched;
        if (!expected) continue;
        EXPECT_EQ(found, *expected) << module << ", " << kMasks[m].name << ", warp " << warp << ", lane " << lane;
      }
    }
  }
}

// Every row runs as two modules, plain and optimised, on the same operands; the module's name in a
// failure message tells which of them differs from the model.
TEST(SubgroupTest, OperationsMatchTheScalarModelUnderEachMask) {
  Tools tools;
  VulkanRunner vulkan;
  // The fixed seed gives the same operands on each run, as the C++ standard fixes the sequence of
  // mt19937.
  std::mt19937 random(7);
  Words operands(kInvocations);
  for (uint32_t& word : operands) word = random();
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.expression);
    const auto [plain, optimised] = tools.spirv(shader(row.expression));
    const std::pair<const char*, const Words*> modules[] = {{"plain", &plain}, {"optimised", &optimised}};
    for (const auto& [name, module] : modules) {
      // The buffers stand in the order of the bindings, operands at 0 and results at 1, hence the
      // index 1 on what comes back. The results are filled anew for each module, so no word of an
      // earlier run remains.
      const Words results =
          vulkan.dispatch({*module}, {operands, Words(std::size(kMasks) * kInvocations, kUntouched)}, 1)[1];
      expect_model(row, operands, results, name);
    }
  }
}

// The KHR forms, in assembly: each row's instructions make %r_M, a uint, from %x and the predicates below.
constexpr char kKhrHeader[] = R"(
               OpCapability Shader
               OpCapability SubgroupBallotKHR
               OpCapability SubgroupVoteKHR
               OpExtension "SPV_KHR_shader_ballot"
               OpExtension "SPV_KHR_subgroup_vote"
               OpMemoryModel Logical GLSL450
               OpEntryPoint GLCompute %main "main" %index %in %out
               OpExecutionMode %main LocalSize 16 1 1
               OpDecorate %index BuiltIn LocalInvocationIndex
               OpDecorate %words ArrayStride 4
               OpMemberDecorate %block 0 Offset 0
               OpDecorate %block Block
               OpDecorate %in DescriptorSet 0
               OpDecorate %in Binding 0
               OpDecorate %out DescriptorSet 0
               OpDecorate %out Binding 1
       %void = OpTypeVoid
   %function = OpTypeFunction %void
       %bool = OpTypeBool
       %uint = OpTypeInt 32 0
      %uvec4 = OpTypeVector %uint 4
      %words = OpTypeRuntimeArray %uint
      %block = OpTypeStruct %words
  %block_ptr = OpTypePointer StorageBuffer %block
         %in = OpVariable %block_ptr StorageBuffer
        %out = OpVariable %block_ptr StorageBuffer
   %word_ptr = OpTypePointer StorageBuffer %uint
  %input_ptr = OpTypePointer Input %uint
      %index = OpVariable %input_ptr Input
       %zero = OpConstant %uint 0
        %one = OpConstant %uint 1
        %two = OpConstant %uint 2
      %three = OpConstant %uint 3
       %five = OpConstant %uint 5
      %seven = OpConstant %uint 7
     %bit256 = OpConstant %uint 0x100
      %above = OpConstant %uint 0x20000000
      %below = OpConstant %uint 0x40000000
     %always = OpConstantTrue %bool
   %offset_0 = OpConstant %uint 0
   %offset_1 = OpConstant %uint 16
   %offset_2 = OpConstant %uint 32
       %main = OpFunction %void None %function
      %start = OpLabel
         %id = OpLoad %uint %index
       %lane = OpBitwiseAnd %uint %id %seven
   %operand = OpAccessChain %word_ptr %in %zero %id
          %x = OpLoad %uint %operand
       %low2 = OpBitwiseAnd %uint %x %three
   %low_set = OpINotEqual %bool %low2 %zero
  %is_above = OpUGreaterThan %bool %x %above
  %is_below = OpULessThan %bool %x %below
       %bit = OpBitwiseAnd %uint %x %bit256
    %is_five = OpIEqual %bool %lane %five
       %odd = OpBitwiseAnd %uint %lane %one
   %is_even = OpIEqual %bool %odd %zero
)";

// The condition of each mask, in the order of kMasks, and where its results begin.
constexpr const char* kKhrConditions[] = {"%always", "%is_five", "%is_even"};
// kKhrHeader spells out LocalSize 16 and the offsets 0, 16 and 32, which must match kInvocations
// and its multiples; the build stops if the constant changes.
static_assert(kInvocations == 16);

// Builds main as a chain of selections, one per mask. The header leaves off inside the entry
// block, and each selection ends with its merge label, in whose block the next one starts.
std::string khr_module(const std::string& instructions) {
  std::string text = kKhrHeader;
  for (size_t m = 0; m < std::size(kMasks); ++m) {
    const std::string n = std::to_string(m);
    // Names ending in _M are local to a mask, since an id may be defined only once in a module.
    std::string body = std::string("OpSelectionMerge %merge_M None\nOpBranchConditional ") + kKhrConditions[m] +
                       " %then_M %merge_M\n%then_M = OpLabel\n" + instructions +
                       "%at_M = OpIAdd %uint %id %offset_M\n%result_M = OpAccessChain %word_ptr %out %zero %at_M\n"
                       "OpStore %result_M %r_M\nOpBranch %merge_M\n%merge_M = OpLabel\n";
    // The search resumes at the place just replaced, and ends because _0, _1 and _2 do not contain
    // _M. For m = 1, %r_M becomes %r_1, and %offset_M becomes %offset_1, the constant 16.
    for (size_t at = body.find("_M"); at != std::string::npos; at = body.find("_M", at)) body.replace(at, 2, "_" + n);
    text += body;
  }
  return text + "OpReturn\nOpFunctionEnd\n";
}

// Shares the masks, the models and expect_model with the GLSL test; only the making of the module
// differs, straight from assembly and with no optimised variant.
TEST(SubgroupTest, KhrFormsMatchTheScalarModelUnderEachMask) {
  // Each entry must leave a uint in %r_M, which khr_module stores; votes give a bool and so pass
  // through OpSelect. Component 0 of the ballot is enough, as it covers lanes 0 to 31.
  const Row kRows[] = {
      {"%b_M = OpSubgroupBallotKHR %uvec4 %low_set\n%r_M = OpCompositeExtract %uint %b_M 0\n", ballot_of_low_bits},
      {"%r_M = OpSubgroupFirstInvocationKHR %uint %x\n", first},
      {"%r_M = OpSubgroupReadInvocationKHR %uint %x %two\n", lane_two},
      {"%v_M = OpSubgroupAllKHR %bool %is_above\n%r_M = OpSelect %uint %v_M %one %zero\n", all_above},
      {"%v_M = OpSubgroupAnyKHR %bool %is_below\n%r_M = OpSelect %uint %v_M %one %zero\n", any_below},
      {"%v_M = OpSubgroupAllEqualKHR %bool %bit\n%r_M = OpSelect %uint %v_M %one %zero\n", all_equal_bit},
  };
  Tools tools;
  VulkanRunner vulkan;
  std::mt19937 random(11);
  Words operands(kInvocations);
  for (uint32_t& word : operands) word = random();
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.expression);
    const Words results = vulkan.dispatch({tools.assemble(khr_module(row.expression))},
                                          {operands, Words(std::size(kMasks) * kInvocations, kUntouched)}, 1)[1];
    expect_model(row, operands, results, "assembly");
  }
}

}  // namespace
}  // namespace quor::test

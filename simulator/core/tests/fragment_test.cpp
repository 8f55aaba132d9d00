/*
 * Runs small fragment shaders on a ShaderCore whose resource and fragment units are replaced by a
 * recorder with predictable answers. A test calls shade, which assembles the text, runs it on all
 * lanes of a fresh core and copies out the registers. It then compares those registers, and the
 * lane masks and colours that the recorder kept, with values worked out by hand. The last test
 * turns on strict mode and looks at the fault that is raised.
 */
#include <gmock/gmock.h>

#include "simulator/core/tests/test_machine.h"

namespace quor::sim {
namespace {

using namespace gpu;

// Varying v, component c, is 100 * v + 10 * c + the lane's square. A texel's components are its lookup's operands.
class RecordingUnits : public ResourceUnit, public FragmentUnit {
 public:
  // While this is zero, blend records the colour itself. Otherwise blend hands this address back
  // to the core, and the colour is recorded when the blend shader reaches store_blended.
  uint64_t blend_shader = 0;
  LaneMask discarded = 0, blended = 0;
  Components colour{};

 private:
  void interpolate(const InterpolationRequest& request, const Lanes& index, Components& result) override {
    for (unsigned lane : set_bits(request.lanes)) {
      for (unsigned c = 0; c < request.count; ++c) result[c].set_float(lane, 100 * index[lane] + 10 * c + lane * lane);
    }
  }
  void texture(const TextureRequest& request, Components& result) override {
    result = {request.s, request.further[0], request.sampler, request.texture};
  }
  void discard(LaneMask lanes) override { discarded |= lanes; }
  uint64_t blend(LaneMask lanes, uint64_t, RegisterFormat, const Components& given, const Lanes&) override {
    if (!blend_shader) std::tie(blended, colour) = std::tie(lanes, given);
    return blend_shader;
  }
  void store_blended(const TileRequest& request, const Components& given) override {
    std::tie(blended, colour) = std::tie(request.lanes, given);
  }

  void load_element(const ElementRequest&, unsigned, Components&) override {}
  void element_address(const ElementRequest&, ConvertedAddress&) override {}
  void load_converted(LaneMask, const ConvertedAddress&, RegisterFormat, unsigned, Components&) override {}
  void store_converted(LaneMask, const ConvertedAddress&, RegisterFormat, unsigned, const Components&) override {}
  void interpolate_special(const InterpolationRequest&, SpecialVarying, Components&) override {}
  void load_flat(LaneMask, const Lanes&, RegisterFormat, unsigned, Components&) override {}
  void alpha_test(LaneMask, const Lanes&, Lanes&) override {}
  void emit_depth_stencil(LaneMask, const Lanes*, const Lanes*, Lanes&) override {}
  void load_tile(const TileRequest&, Components&) override {}
  void store_tile(const TileRequest&, const Components&) override {}
};

class FragmentTest : public testing::Test, public TestMachine {
 protected:
  uint64_t upload_code(const std::string& text) {
    isa::Assembled assembled = isa::assemble(text);
    EXPECT_EQ(assembled.error, "");
    return upload(assembled.code, Access::Read | Access::Execute);
  }

  void shade(const std::string& text, LaneMask helpers = 0) {
    ShaderProgram program{.address = upload_code(text)};
    GpuMemory memory(environment.memory);
    ShaderCore core(environment, memory);
    // A recognisable value that the blend shader test looks for again in r59.
    core.registers()[isa::preload::kPixelPosition] = Lanes::all(77);
    core.run(program, kAllLanes, units, &units, helpers);
    registers = core.registers();
  }

  RecordingUnits units;
  RegisterFile registers;
};

// Varying 2 gives lane 0 the components 200, 210 and 220. As halves the first two are 0x5a40 and
// 0x5a90, the earlier one in the low bits. Lane 3 adds 9 to its third component, hence 229. Helper
// lanes 0 and 4 (0x11) are left out of the blend.
TEST_F(FragmentTest, HalvesLieTwoToARegister) {
  shade("{ wait(0)\n LD_VAR_IMM.v3.f16 r4, _, 2\n}\n{ end\n BLEND.f16 r4, r60, 0, 0\n}", 0x11);
  EXPECT_EQ(registers[4][0], 0x5a905a40u);
  EXPECT_EQ(units.blended, 0xeeu);
  EXPECT_EQ(units.colour[2].as_float(3), 229);
}

// The lanes hold 0, 1, 4, 9 and so on up to 49, so lanes 3 to 7 exceed 8 and are discarded. Lane 0
// still reads the 9 of discarded lane 3 in its group of four.
TEST_F(FragmentTest, ADiscardedFragmentStillServesDerivatives) {
  shade(R"(
    { wait(0)
      LD_VAR_IMM r0, _, 0
    }
    {
      DISCARD_F32.gt r0, 8.0
    }
    { end terminate_helpers
      CLPER_I32.subgroup4 r0, r0, 3
      *NOP
      BLEND r0, r60, 0, 0
    }
  )");
  EXPECT_EQ(units.discarded, 0xf8u);
  EXPECT_EQ(units.blended, 0x07u);
  EXPECT_EQ(units.colour[0].as_float(0), 9);
}

// Lane n counts down from n and is discarded in round n + 1. The jump is unconditional, so the run
// ends only because no lane is left.
TEST_F(FragmentTest, ADiscardEndsALoopThatHasNoOtherExit) {
  shade(R"(
    {
      MOV_I32 r0, lane_id
    }
    loop: {
      ICMP_S32.eq r1, r0, 0
      ISUB_I32 r0, r0, 1
      DISCARD r1
      JUMP loop
    }
  )");
  EXPECT_EQ(units.discarded, kAllLanes);
}

// The blend shader finds the colour 5 in r0 and the preloaded 77 in r59, although the main shader
// cleared its own r59. Its write to r9 does not reach the main shader, which resumes and adds 5 +
// 6.
TEST_F(FragmentTest, ABlendShaderRunsOnRegistersOfItsOwn) {
  units.blend_shader =
      upload_code("{ end\n MOV_I32 r1, r59\n MOV_I32 r9, 0\n*NOP\n ST_BLENDED.v2.u32 r0, r60, 0, 0\n}");
  shade(R"(
    { staging_barrier
      MOV_I32 r8, 5
      MOV_I32 r9, 6
      MOV_I32 r59, 0
      *NOP
      BLEND.u32 r8, r60, 0, 0
    }
    { end
      IADD_I32 r10, r8, r9
    }
  )");
  EXPECT_EQ(units.colour[0], Lanes::all(5));
  EXPECT_EQ(units.colour[1], Lanes::all(77));
  EXPECT_EQ(registers[10], Lanes::all(11));
}

// The sampler index 9 comes from the word, so r0 and r1 stage the level of detail (11) and the
// texture (12). The write mask drops component 0, and the other three move down to r0, r1 and r2.
TEST_F(FragmentTest, ATextureWordSaysWhatIsStagedAndWhatComesBack) {
  using Word = TextureMessageWord;
  TextureWord lookup;
  lookup.set(TextureWord::kOperation, TextureOperation::Sample).set(TextureWord::kDimensions, 2);
  lookup.set(TextureWord::kLodMode, LodMode::Explicit).set(TextureWord::kResultFormat, TextureResultFormat::U32);
  Word word = Word::from_bits(lookup.bits)
                  .set(Word::kIndexMode, Word::IndexMode::SamplerOnly)
                  .set(Word::kIndex, 9)
                  .set(Word::kWriteMask, 0b1110);
  shade("{\n MOV_I32 r0, 11\n*MOV_I32 r1, 12\n}\n{ end\n TEXC_STAGED r0, r0, r4, r5, " + std::to_string(word.bits) +
        "\n}");
  EXPECT_EQ((std::array{registers[0][0], registers[1][0], registers[2][0]}), (std::array{11u, 9u, 12u}));
}

// In strict mode a varying message that keeps or retrieves where the varying unit last interpolated holds that state
// until its wait: a later message that stores or clobbers it before then faults.
TEST_F(FragmentTest, StrictModeHoldsTheInterpolationStateUntilTheWait) {
  // `wait` goes on the retrieving clause itself. The second clause also waits for slot 1, but its
  // own message is issued before that wait counts, which is why the first two cases fault.
  const auto retrieve_then = [](const std::string& wait, const std::string& update) {
    return "{ slot(1) " + wait + "\n LD_VAR_IMM.retrieve r0, _, 0\n}\n" + "{ slot(2) wait(1, 2)\n LD_VAR_IMM." +
           update + " r1, _, 1\n}\n" + "{ end\n FADD_F32 r0, r0, r1\n *NOP\n BLEND r0, r60, 0, 0\n}";
  };
  constexpr const char* kEarly = "changes the interpolation state without a wait for the message of the clause at";
  struct Case {
    std::string program;
    const char* fault;
  };
  const Case kCases[] = {
      {retrieve_then("", "store"), kEarly},
      {retrieve_then("", "clobber"), kEarly},
      {retrieve_then("", "retrieve"), ""},
      {retrieve_then("wait(1)", "store"), ""},
  };
  environment.strict = true;
  for (const Case& each : kCases) {
    std::string fault;
    try {
      shade(each.program);
    } catch (const GpuFault& raised) {
      fault = raised.message;
    }
    if (*each.fault) {
      EXPECT_THAT(fault, testing::HasSubstr(each.fault)) << each.program;
    } else {
      EXPECT_EQ(fault, "") << each.program;
    }
  }
}

}  // namespace
}  // namespace quor::sim

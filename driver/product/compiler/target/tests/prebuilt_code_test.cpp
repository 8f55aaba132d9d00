#include "compiler/target/machine/prebuilt_code.h"

#include <gmock/gmock.h>

#include <bit>
#include <cmath>

#include "compiler/target/machine/subtarget.h"
#include "compiler/target/tests/empty_function.h"
#include "gpu/arith/math_functions.h"
#include "gpu/isa/assembly.h"
#include "gpu/isa/decoder.h"
#include "simulator/core/compute_job.h"
#include "simulator/core/tests/test_machine.h"

namespace llvm::Vestrel {
namespace {

using quor::sim::Components;
using quor::sim::ConvertedAddress;
using quor::sim::ElementRequest;
using quor::sim::LaneMask;
using quor::sim::Lanes;

struct Form {
  unsigned Opcode;
  bool AtPreloadedAddress;
  unsigned Components;
};

constexpr Form Forms[] = {
    {STORE_POSITION_DIRECT_V4, true, 4}, {STORE_POSITION_DIRECT_V3, true, 3}, {STORE_POSITION_DIRECT_V2, true, 2},
    {STORE_POSITION_V4, false, 4},       {STORE_POSITION_V3, false, 3},       {STORE_POSITION_V2, false, 2},
};

// The eight words of the transform: the scale of x, y and z, the share of y in x, the offset of x, y and z, and the
// share of x in y.
struct Viewport {
  float ScaleX, ScaleY, ScaleZ, YIntoX, OffsetX, OffsetY, OffsetZ, XIntoY;

  std::vector<uint64_t> uniforms() const {
    auto Pair = [](float Low, float High) {
      return uint64_t{std::bit_cast<uint32_t>(High)} << 32 | std::bit_cast<uint32_t>(Low);
    };
    return {Pair(ScaleX, ScaleY), Pair(ScaleZ, YIntoX), Pair(OffsetX, OffsetY), Pair(OffsetZ, XIntoY)};
  }
};

using Vector = std::array<float, 4>;

// The viewport transform in the GPU's arithmetic, each step rounded where the vertex epilogue of the DAG rounds it,
// so that the finished code must give the same bits: window x and y, depth (clamped to [-1, 1] before the offset
// unless |z| > |w|), and 1/w. w is kept at least 2.68e-8 against |x|, |y| and |z|, so that the quotients stay finite.
// Where the GPU `NudgesFarW`, a 1/w of 1 with |y| beyond 8192 becomes the next float above 1. The reciprocal is the
// instruction of `table2` where the GPU has it, and the estimate refined by a Newton step elsewhere.
Vector transform(const Viewport& V, Vector Clip, bool NudgesFarW, bool HasTable2) {
  using namespace quor::gpu;
  auto Bits = [](float Value) { return std::bit_cast<F32>(Value); };
  auto Real = [](F32 Value) { return std::bit_cast<float>(Value); };
  auto Times = [&](float A, float B) { return Real(gpualu_f32_mul(Bits(A), Bits(B))); };
  auto MulAdd = [&](float A, float B, float C) { return Real(gpualu_f32_fma(Bits(A), Bits(B), Bits(C))); };
  auto Plus = [&](float A, float B) { return Real(gpualu_f32_add(Bits(A), Bits(B))); };
  auto [X, Y, Z, W] = Clip;
  constexpr float SmallestW = 2.68e-8f;

  float Bound = MulAdd(std::abs(X), SmallestW, MulAdd(std::abs(Y), SmallestW, Times(std::abs(Z), SmallestW)));
  float Magnitude = Real(gpualu_rcp(Bits(std::max(std::max(std::abs(W), SmallestW), Bound)), HasTable2));
  float InverseW = W < 0 ? -Magnitude : Magnitude;
  float WindowX = MulAdd(MulAdd(X, V.ScaleX, Times(Y, V.YIntoX)), InverseW, V.OffsetX);
  float WindowY = MulAdd(MulAdd(Y, V.ScaleY, Times(X, V.XIntoY)), InverseW, V.OffsetY);
  float Depth = Times(Times(Z, V.ScaleZ), InverseW);
  if (!(std::abs(Z) > std::abs(W))) Depth = std::clamp(Depth, -1.0f, 1.0f);
  if (NudgesFarW && std::abs(WindowY) > 8192 && InverseW == 1.0f) InverseW = std::nextafter(1.0f, 2.0f);
  return {WindowX, WindowY, Plus(Depth, V.OffsetZ), InverseW};
}

// An attribute unit that hands out the vertex, the instance and the output index as the address, and keeps what is
// stored there.
struct Store {
  uint32_t Vertex, Instance, Index;
  quor::gpu::RegisterFormat Format;
  unsigned Count;
  Vector Value;
};

class RecordingUnit final : public quor::sim::ResourceUnit {
 public:
  explicit RecordingUnit(std::vector<Store>& Stores) : Stores(Stores) {}

  void element_address(const ElementRequest& Request, ConvertedAddress& Result) override {
    EXPECT_TRUE(Request.in_varying_table);
    EXPECT_EQ(Request.format, quor::gpu::RegisterFormat::F32);
    Result = {Request.x, Request.y, Request.index};
  }
  void store_converted(LaneMask Lanes, const ConvertedAddress& Address, quor::gpu::RegisterFormat Format,
                       unsigned Count, const Components& Value) override {
    for (unsigned Lane = 0; Lane < quor::sim::kWarpWidth; ++Lane) {
      if (!(Lanes >> Lane & 1)) continue;
      Vector Stored{};
      for (unsigned Component = 0; Component < Count && Component < Stored.size(); ++Component)
        Stored[Component] = std::bit_cast<float>(Value[Component][Lane]);
      Stores.push_back({Address.low[Lane], Address.high[Lane], Address.conversion[Lane], Format, Count, Stored});
    }
  }
  void load_element(const ElementRequest&, unsigned, Components&) override { ADD_FAILURE(); }
  void load_converted(LaneMask, const ConvertedAddress&, quor::gpu::RegisterFormat, unsigned, Components&) override {
    ADD_FAILURE();
  }
  void texture(const quor::sim::TextureRequest&, Components&) override { ADD_FAILURE(); }

 private:
  std::vector<Store>& Stores;
};

// Loads lane n's clip coordinates from u4 + 16n into r0 to r3, and gives it the registers that a vertex shader finds
// filled: the vertex n of instance 0, and u5 + 16n as the position shader's address.
constexpr const char* Prologue = R"(
  { slot(0) wait(0)
    LSHIFT_I32 r4, r60, 4
    *NOP
    LOAD_I128 r0, u4, u4.w1, r4
  }
  {
    IADD_I32 r58, r4, u5
    MOV_I32 r59, u5.w1
    MOV_I32 r61, r60
    MOV_I32 r62, 0
  }
)";

// The code for a GPU without the reciprocal of `table2` takes none of the other optional instructions, so the code
// assembled with none is what such a GPU gets, whatever else it has.
constexpr ISA::Features WithoutTable2 = ISA::Features::from_bits(0);
constexpr ISA::Features AllButTable2 = ISA::Features::from_bits(~ISA::Features(ISA::IsaFeature::Table2).bits());

TEST(PrebuiltCode, AssemblesForEveryGpu) {
  for (const Form& Each : Forms) {
    for (bool NudgesFarW : {false, true}) {
      for (ISA::Features Features : {ISA::kDefaultFeatures, ISA::Features(ISA::IsaFeature::Table2),
                                     ISA::Features::from_bits(~ISA::Features().bits()), WithoutTable2}) {
        ArrayRef<uint8_t> Code = getPrebuiltCode(Each.Opcode, NudgesFarW, Features);
        EXPECT_FALSE(Code.empty()) << Each.Opcode;
        for (unsigned Clauses = 0; !Code.empty(); ++Clauses) {
          ISA::DecodedClause Decoded = ISA::decodeClause(Code);
          ASSERT_EQ(Decoded.error, "") << Each.Opcode;
          ASSERT_LT(Clauses, 3u);
          Code = Code.drop_front(Decoded.size);
        }
      }
      EXPECT_EQ(ISA::disassemble(getPrebuiltCode(Each.Opcode, NudgesFarW, WithoutTable2)).find("FRCP_F32"),
                std::string::npos);
      EXPECT_TRUE(getPrebuiltCode(Each.Opcode, NudgesFarW, AllButTable2) ==
                  getPrebuiltCode(Each.Opcode, NudgesFarW, WithoutTable2))
          << Each.Opcode;
    }
  }
  EXPECT_TRUE(getPrebuiltCode(FMA_F32, false, ISA::kDefaultFeatures).empty());
}

TEST(PrebuiltCode, EachFormStoresTheViewportTransformOfItsCoordinates) {
  const Viewport Rotated = {200.0f, -150.0f, 0.5f, 3.0f, 320.0f, 240.0f, 0.5f, -2.0f};
  const Viewport Plain = {640.0f, 360.0f, 0.25f, 0.0f, 640.0f, 360.0f, 0.5f, 0.0f};
  // (x, y, z, w); the forms of three and two coordinates see z as 0 and w as 1. The row of -4.38 has a least w that
  // rounds otherwise when |x|, |y| and |z| are summed in another order; the last two have a w whose reciprocal differs
  // in its last bit between the instruction of `table2` and the refined estimate.
  const std::vector<Vector> Rows = {
      {0.5f, -0.25f, 0.75f, 1.0f},       {1.0f, 2.0f, 3.0f, 4.0f},       {-3.0f, 7.0f, -9.0f, -2.0f},
      {0.1f, 0.2f, 2.5f, 1.5f},          {0.0f, 0.0f, 0.0f, 0.0f},       {1e6f, -3e5f, 2e5f, 1e-3f},
      {-0.75f, 0.5f, -1.5f, 1.0f},       {123.0f, -456.0f, 0.5f, 64.0f}, {0.5f, 30.0f, 0.25f, 1.0f},
      {1.0f, -2.0f, 3.0f, 0.0f},         {0.5f, 0.25f, 0.5f, -0.0f},     {-0.5f, 0.75f, -4.0f, 4.0f},
      {3e-3f, -7e-3f, 9e-3f, -1e-9f},    {-4.38f, 6.99f, -7.24f, 0.0f},  {0.5f, -0.25f, 0.75f, 1.00190163f},
      {-2.0f, 3.0f, 1.0f, -1.00641799f},
  };
  struct Setting {
    Viewport V;
    bool NudgesFarW;
    ISA::Features Features;
  };
  for (auto [V, NudgesFarW, Features] : {Setting{Rotated, false, ISA::kDefaultFeatures},
                                         {Plain, false, ISA::kDefaultFeatures},
                                         {Plain, true, ISA::kDefaultFeatures},
                                         {Rotated, false, WithoutTable2},
                                         {Plain, true, WithoutTable2}}) {
    const bool HasTable2 = Features.has(ISA::IsaFeature::Table2);
    for (const Form& Each : Forms) {
      ArrayRef<uint8_t> Code = getPrebuiltCode(Each.Opcode, NudgesFarW, Features);
      ASSERT_FALSE(Code.empty());
      ISA::Assembled Start = ISA::assemble(Prologue), End = ISA::assemble("{ end }");
      ASSERT_EQ(Start.error, "");
      std::vector<uint8_t> Program = Start.code;
      Program.insert(Program.end(), Code.begin(), Code.end());
      // The compiler places the output's index; as it stands, the code stores at output 0.
      if (!Each.AtPreloadedAddress) {
        ASSERT_THAT(ISA::disassemble(Code), testing::HasSubstr("LEA_ATTR_IMM.high r12, r61, r62, 0"));
      }
      Program.insert(Program.end(), End.code.begin(), End.code.end());

      quor::sim::TestMachine Machine;
      std::vector<Vector> Clip = Rows;
      for (Vector& Row : Clip) {
        if (Each.Components < 4) Row[3] = 1.0f;
        if (Each.Components < 3) Row[2] = 0.0f;
      }
      std::span<Vector> Input = Machine.allocate<Vector>(Clip.size());
      std::ranges::copy(Clip, Input.begin());
      std::span<Vector> Output = Machine.allocate<Vector>(Clip.size());
      uint64_t OutputAddress = Machine.address_of(Output);
      ASSERT_LT((OutputAddress & 0xffffffff) + Output.size_bytes(), uint64_t{1} << 32);

      std::vector<uint64_t> Uniforms = V.uniforms();
      Uniforms.push_back(Machine.address_of(Input));
      Uniforms.push_back(OutputAddress);
      std::vector<Store> Stores;
      auto Unit = [&](quor::sim::GpuMemory&, const quor::gpu::DrawDescriptor&) {
        return std::make_unique<RecordingUnit>(Stores);
      };
      uint64_t Job = Machine.make_job(Program, Uniforms, Clip.size(), 1);
      ASSERT_NO_THROW(run_compute_job(Machine.environment, Job, Unit));

      if (!Each.AtPreloadedAddress) {
        ASSERT_EQ(Stores.size(), Clip.size());
      }
      for (unsigned Row = 0; Row < Clip.size(); ++Row) {
        Vector Actual = Output[Row];
        if (!Each.AtPreloadedAddress) {
          auto Found = find_if(Stores, [&](const Store& S) { return S.Vertex == Row; });
          ASSERT_NE(Found, Stores.end());
          EXPECT_EQ(Found->Instance, 0u);
          EXPECT_EQ(Found->Index, 0u);
          EXPECT_EQ(Found->Count, 4u);
          Actual = Found->Value;
        }
        Vector Expected = transform(V, Clip[Row], NudgesFarW, HasTable2);
        for (unsigned Component = 0; Component < 4; ++Component) {
          EXPECT_EQ(std::bit_cast<uint32_t>(Actual[Component]), std::bit_cast<uint32_t>(Expected[Component]))
              << Actual[Component] << " for " << Expected[Component] << ": form " << Each.Opcode << ", row " << Row
              << ", component " << Component << (NudgesFarW ? ", nudging" : "")
              << (HasTable2 ? "" : ", without table2");
        }
      }
    }
  }
}

class PrebuiltExpansion : public EmptyFunction {};

// The code of a form is decoded once for every compile; each expansion places its own output's index in a copy of it,
// and stores at that output alone, whichever expansion came before.
TEST_F(PrebuiltExpansion, PlacesEachOutputInACopyOfItsOwn) {
  MachineBasicBlock* Block = MF->CreateMachineBasicBlock();
  MF->push_back(Block);
  const TargetInstrInfo& TII = *MF->getSubtarget().getInstrInfo();
  auto Store = [&](unsigned Output) {
    return &*BuildMI(*Block, Block->end(), DebugLoc(), TII.get(STORE_POSITION_V4)).addImm(Output);
  };
  auto OutputsOf = [](const std::vector<ISA::VestrelClause>& Clauses) {
    std::vector<uint64_t> Outputs;
    for (const ISA::VestrelClause& Clause : Clauses) {
      for (const ISA::VestrelTuple& Tuple : Clause.tuples) {
        if (Tuple[ISA::Pipe::Add].opcode == ISA::Opcode::LEA_ATTR_IMM)
          Outputs.push_back(Tuple[ISA::Pipe::Add].sources[2].value);
      }
    }
    return Outputs;
  };
  MachineInstr* First = Store(3);
  MachineInstr* Second = Store(5);
  const std::vector<ISA::VestrelClause> Expanded = expandPrebuiltCode(*First);
  EXPECT_EQ(OutputsOf(Expanded), std::vector<uint64_t>{3});
  EXPECT_EQ(OutputsOf(expandPrebuiltCode(*Second)), std::vector<uint64_t>{5});
  EXPECT_EQ(expandPrebuiltCode(*First), Expanded);
}

}  // namespace
}  // namespace llvm::Vestrel

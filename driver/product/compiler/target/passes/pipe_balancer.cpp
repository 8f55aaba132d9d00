// Rewrites work of the FMA pipe for the ADD pipe, for as long as a block has more of the former.

#include <cmath>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/options.h"
#include "compiler/target/passes/passes.h"

namespace llvm::Vestrel {
namespace {

constexpr uint32_t SignOfSingle = 0x8000'0000, SignsOfHalves = 0x8000'8000;

struct Product {
  Source Variable;
  uint32_t Factor;
};

// Sources 0 and 1 of `MI`, when one is a plain constant.
std::optional<Product> matchProduct(const MachineInstr& MI) {
  for (unsigned Number : {0, 1}) {
    if (getSource(MI, Number).isImm() && getSourceModifiers(MI, Number).empty())
      return Product{Source::of(MI, 1 - Number), uint32_t(getSource(MI, Number).getImm())};
  }
  return std::nullopt;
}

Register getResult(const MachineInstr& MI) { return MI.getOperand(0).getReg(); }

// A rule inserts the replacement of an instruction and returns how many instructions that has, or else 0.

// x * ±2 + y  =>  ±(x + x) + y
unsigned applyFmaByTwoRule(MachineInstr& MI) {
  constexpr uint32_t TwoAsSingle = 0x4000'0000, TwoAsHalves = 0x4000'4000;
  if (!isOneOf(MI.getOpcode(), FMA_F32, FMA_V2F16) || !MI.getFlag(MachineInstr::FmContract)) return 0;
  bool IsSingle = MI.getOpcode() == FMA_F32;
  uint32_t Two = IsSingle ? TwoAsSingle : TwoAsHalves;
  std::optional<Product> Match = matchProduct(MI);
  if (!Match || !isOneOf(Match->Factor, Two, Two | (IsSingle ? SignOfSingle : SignsOfHalves))) return 0;
  if (ISA::getNonDefaultModifier(getModifiers(MI), FamId::round) != Mod::none) return 0;

  VestrelMIBuilder B(MI);
  unsigned Add = IsSingle ? FADD_F32 : FADD_V2F16;
  Source Doubled = B.emit(Add, {Match->Variable, Match->Variable});
  B.build(Add, getResult(MI), {Match->Factor == Two ? Doubled : -Doubled, Source::of(MI, 2)}, getModifiers(MI));
  return 2;
}

// A shift by all but one bit is a test of the sign, and a shift by one is an average with zero.
unsigned applyLaneConstRule(MachineInstr& MI) {
  struct Row {
    unsigned Shift;
    uint32_t Count;
    unsigned Opcode;
    Modifiers List = {};
  };
  static constexpr Row Rows[] = {
      {ARSHIFT_I32, 31, ICMP_S32, {Mod::lt, Mod::m1}},
      {ARSHIFT_V2I16, 0x000f'000f, ICMP_V2S16, {Mod::lt, Mod::m1}},
      {ARSHIFT_V4I8, 0x0707'0707, ICMP_V4S8, {Mod::lt, Mod::m1}},
      {RSHIFT_I32, 31, ICMP_S32, {Mod::lt}},
      {RSHIFT_V2I16, 0x000f'000f, ICMP_V2S16, {Mod::lt}},
      {RSHIFT_V4I8, 0x0707'0707, ICMP_V4S8, {Mod::lt}},
      {ARSHIFT_I32, 1, HADD_S32},
      {ARSHIFT_V2I16, 0x0001'0001, HADD_V2S16},
      {ARSHIFT_V4I8, 0x0101'0101, HADD_V4S8},
      {RSHIFT_I32, 1, HADD_U32},
      {RSHIFT_V2I16, 0x0001'0001, HADD_V2U16},
      {RSHIFT_V4I8, 0x0101'0101, HADD_V4U8},
  };
  for (const Row& Each : Rows) {
    if (MI.getOpcode() != Each.Shift || !getSource(MI, 1).isImm() || getSource(MI, 1).getImm() != Each.Count) continue;
    VestrelMIBuilder(MI).build(Each.Opcode, getResult(MI), {getSource(MI, 0), 0}, Each.List);
    return 1;
  }
  return 0;
}

// x * 2^n  =>  (x + -0) * 2^n
unsigned applyPow2ScaleRule(MachineInstr& MI) {
  std::optional<Product> Match = MI.getOpcode() == FMUL_F32 ? matchProduct(MI) : std::nullopt;
  if (!Match || !Match->Variable.Operand.isReg() || !Match->Variable.Applied.empty() || !getModifiers(MI).empty())
    return 0;
  auto Factor = std::bit_cast<float>(Match->Factor);
  if (!std::isnormal(Factor) || Factor != std::ldexp(1.0f, std::ilogb(Factor))) return 0;
  VestrelMIBuilder(MI).build(FADD_RSCALE_F32, getResult(MI), {Match->Variable, -0.0f, std::ilogb(Factor)});
  return 1;
}

constexpr unsigned (*Rules[])(MachineInstr&) = {applyFmaByTwoRule, applyLaneConstRule, applyPow2ScaleRule};

class VestrelPipeBalancer : public CFGPreservingPass {
 public:
  VestrelPipeBalancer() : CFGPreservingPass(VestrelPipeBalancerID, "Vestrel Pipe Balancer") {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    if (!Options::PipeBalancer) return false;
    bool Changed = false;
    for (MachineBasicBlock& Block : MF) {
      PipeCounts Counts = PipeCounts::of(Block);
      for (MachineInstr& MI : make_early_inc_range(Block)) {
        if (Counts.AddOnly >= Counts.FmaOnly) break;
        if (getPipeClass(MI) != PipeClass::FmaOnly) continue;
        for (auto Apply : Rules) {
          unsigned Inserted = Apply(MI);
          if (!Inserted) continue;
          Counts = {Counts.FmaOnly - 1, Counts.AddOnly + int(Inserted)};
          MI.eraseFromParent();
          Changed = true;
          break;
        }
      }
    }
    return Changed;
  }
};

}  // namespace

char VestrelPipeBalancerID;
Pass* createVestrelPipeBalancerPass() { return new VestrelPipeBalancer(); }

}  // namespace llvm::Vestrel

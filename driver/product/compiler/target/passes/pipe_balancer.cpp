// Rewrites work of the FMA pipe for the ADD pipe, for as long as a block has more of the former.

#include <cmath>
#include <memory>

#include "compiler/target/machine/instruction_builder.h"
#include "compiler/target/machine/options.h"
#include "compiler/target/machine/subtarget.h"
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

// One proposed rewrite of one instruction. Its maker has checked that it applies; `apply` inserts the replacement,
// erases the instruction and returns by how much the block's counts change.
class VestrelPipeRule {
 public:
  explicit VestrelPipeRule(MachineInstr& MI) : MI(MI) {}
  virtual ~VestrelPipeRule() = default;

  // Whether it moves work from the FMA pipe to the ADD pipe.
  virtual bool relievesFmaPipe() const = 0;
  PipeCounts apply() {
    PipeCounts Change = insertReplacement();
    MI.eraseFromParent();
    return Change;
  }

 protected:
  virtual PipeCounts insertReplacement() = 0;

  MachineInstr& MI;
};

using RuleMaker = std::unique_ptr<VestrelPipeRule> (*)(MachineInstr&);

// x * ±2 + y  =>  ±(x + x) + y
class VestrelFmaByTwoRule : public VestrelPipeRule {
 public:
  VestrelFmaByTwoRule(MachineInstr& MI, Source Variable, bool Negate)
      : VestrelPipeRule(MI), Variable(std::move(Variable)), Negate(Negate) {}

  bool relievesFmaPipe() const override { return true; }

 private:
  PipeCounts insertReplacement() override {
    VestrelMIBuilder B(MI);
    unsigned Add = MI.getOpcode() == FMA_F32 ? FADD_F32 : FADD_V2F16;
    Source Doubled = B.emit(Add, {Variable, Variable});
    B.build(Add, getResult(MI), {Negate ? -Doubled : Doubled, Source::of(MI, 2)}, getModifiers(MI));
    return {.FmaOnly = -1, .AddOnly = 2};
  }

  Source Variable;
  bool Negate;
};

std::unique_ptr<VestrelPipeRule> makeFmaByTwoRule(MachineInstr& MI) {
  constexpr uint32_t TwoAsSingle = 0x4000'0000, TwoAsHalves = 0x4000'4000;
  if (!isOneOf(MI.getOpcode(), FMA_F32, FMA_V2F16) || !MI.getFlag(MachineInstr::FmContract)) return nullptr;
  bool IsSingle = MI.getOpcode() == FMA_F32;
  uint32_t Two = IsSingle ? TwoAsSingle : TwoAsHalves;
  std::optional<Product> Match = matchProduct(MI);
  if (!Match || !isOneOf(Match->Factor, Two, Two | (IsSingle ? SignOfSingle : SignsOfHalves))) return nullptr;
  if (ISA::getNonDefaultModifier(getModifiers(MI), FamId::round) != Mod::none) return nullptr;
  return std::make_unique<VestrelFmaByTwoRule>(MI, Match->Variable, Match->Factor != Two);
}

// A shift by all but one bit is a test of the sign, and a shift by one is an average with zero.
class VestrelLaneConstRule : public VestrelPipeRule {
 public:
  VestrelLaneConstRule(MachineInstr& MI, unsigned Opcode, Modifiers List)
      : VestrelPipeRule(MI), Opcode(Opcode), List(List) {}

  bool relievesFmaPipe() const override { return true; }

 private:
  PipeCounts insertReplacement() override {
    VestrelMIBuilder(MI).build(Opcode, getResult(MI), {getSource(MI, 0), 0}, List);
    return {.FmaOnly = -1, .AddOnly = 1};
  }

  unsigned Opcode;
  Modifiers List;
};

std::unique_ptr<VestrelPipeRule> makeLaneConstRule(MachineInstr& MI) {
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
  if (!getSource(MI, 1).isImm()) return nullptr;
  // A dead shift is left to dead-code elimination rather than made into more work.
  if (MI.getMF()->getRegInfo().use_nodbg_empty(getResult(MI))) return nullptr;
  for (const Row& Each : Rows) {
    if (MI.getOpcode() == Each.Shift && uint32_t(getSource(MI, 1).getImm()) == Each.Count)
      return std::make_unique<VestrelLaneConstRule>(MI, Each.Opcode, Each.List);
  }
  return nullptr;
}

// x * 2^n  =>  (x + -0) * 2^n
class VestrelPow2ScaleRule : public VestrelPipeRule {
 public:
  VestrelPow2ScaleRule(MachineInstr& MI, Source Variable, int Exponent)
      : VestrelPipeRule(MI), Variable(std::move(Variable)), Exponent(Exponent) {}

  bool relievesFmaPipe() const override { return true; }

 private:
  PipeCounts insertReplacement() override {
    VestrelMIBuilder(MI).build(FADD_RSCALE_F32, getResult(MI), {Variable, -0.0f, Exponent});
    return {.FmaOnly = -1, .AddOnly = 1};
  }

  Source Variable;
  int Exponent;
};

// The scaled addition does not suppress the infinities and NaNs that the clause's header asks to suppress, as the
// product does.
std::unique_ptr<VestrelPipeRule> makePow2ScaleRule(MachineInstr& MI) {
  if (getSubtarget(*MI.getMF()).suppressesInfAndNan()) return nullptr;
  std::optional<Product> Match = MI.getOpcode() == FMUL_F32 ? matchProduct(MI) : std::nullopt;
  if (!Match || !Match->Variable.Operand.isReg() || !Match->Variable.Applied.empty() || !getModifiers(MI).empty())
    return nullptr;
  auto Factor = std::bit_cast<float>(Match->Factor);
  if (!std::isnormal(Factor) || Factor != std::ldexp(1.0f, std::ilogb(Factor))) return nullptr;
  return std::make_unique<VestrelPow2ScaleRule>(MI, Match->Variable, std::ilogb(Factor));
}

// Asked in order; the first rule that an instruction gets is its candidate. The scaled addition that replaces a product
// by a power of two runs on the ADD pipe only, so that rule balances too rather than being applied everywhere.
constexpr RuleMaker balanceRuleMakers[] = {makeFmaByTwoRule, makeLaneConstRule, makePow2ScaleRule};

class VestrelPipeBalancer : public CFGPreservingPass {
 public:
  VestrelPipeBalancer() : CFGPreservingPass(VestrelPipeBalancerID, "Vestrel Pipe Balancer") {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    if (!Options::PipeBalancer) return false;
    bool Changed = false;
    for (MachineBasicBlock& Block : MF) Changed |= balance(collectCandidates(Block));
    return Changed;
  }

 private:
  std::vector<std::unique_ptr<VestrelPipeRule>> collectCandidates(MachineBasicBlock& Block) {
    fmaOnlyCount = addCount = 0;
    std::vector<std::unique_ptr<VestrelPipeRule>> Candidates;
    for (MachineInstr& MI : Block) {
      PipeClass Class = getPipeClass(MI);
      fmaOnlyCount += Class == PipeClass::FmaOnly;
      addCount += Class == PipeClass::AddOnly;
      if (Class != PipeClass::FmaOnly) continue;
      for (RuleMaker Make : balanceRuleMakers) {
        if (std::unique_ptr<VestrelPipeRule> Rule = Make(MI)) {
          Candidates.push_back(std::move(Rule));
          break;
        }
      }
    }
    return Candidates;
  }

  // Applies candidates in order for as long as the pipe that they relieve has more work than the other. Returns
  // whether it applied any.
  bool balance(ArrayRef<std::unique_ptr<VestrelPipeRule>> Candidates) {
    bool Changed = false;
    for (const std::unique_ptr<VestrelPipeRule>& Rule : Candidates) {
      bool Worth = Rule->relievesFmaPipe() ? addCount < fmaOnlyCount : fmaOnlyCount < addCount;
      if (!Worth) continue;
      PipeCounts Change = Rule->apply();
      fmaOnlyCount += Change.FmaOnly;
      addCount += Change.AddOnly;
      Changed = true;
    }
    return Changed;
  }

  // Of the block in hand: instructions that only the FMA pipe runs, and those that only the ADD pipe runs.
  int fmaOnlyCount = 0;
  int addCount = 0;
};

}  // namespace

char VestrelPipeBalancerID;
Pass* createVestrelPipeBalancerPass() { return new VestrelPipeBalancer(); }

}  // namespace llvm::Vestrel

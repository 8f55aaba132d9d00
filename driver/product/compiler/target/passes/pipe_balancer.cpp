// Rewrites work of the FMA pipe for the ADD pipe, for as long as a block has more of the former. Then lets the
// instructions that one pipe runs, and the other runs in another form, run on either (machine/either_pipe.h).

#include <array>
#include <memory>

#include "compiler/program/payload.h"
#include "compiler/target/machine/either_pipe.h"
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

constexpr unsigned FmaByTwoOpcodes[] = {FMA_F32, FMA_V2F16};

std::unique_ptr<VestrelPipeRule> makeFmaByTwoRule(MachineInstr& MI) {
  constexpr uint32_t TwoAsSingle = 0x4000'0000, TwoAsHalves = 0x4000'4000;
  if (!is_contained(FmaByTwoOpcodes, MI.getOpcode()) || !MI.getFlag(MachineInstr::FmContract)) return nullptr;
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

struct LaneConstRow {
  unsigned Shift;
  uint32_t Count;
  unsigned Opcode;
  Modifiers List = {};
};
constexpr LaneConstRow LaneConstRows[] = {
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

std::unique_ptr<VestrelPipeRule> makeLaneConstRule(MachineInstr& MI) {
  if (!getSource(MI, 1).isImm()) return nullptr;
  // A dead shift is left to dead-code elimination rather than made into more work.
  if (MI.getMF()->getRegInfo().use_nodbg_empty(getResult(MI))) return nullptr;
  for (const LaneConstRow& Each : LaneConstRows) {
    if (MI.getOpcode() == Each.Shift && uint32_t(getSource(MI, 1).getImm()) == Each.Count)
      return std::make_unique<VestrelLaneConstRule>(MI, Each.Opcode, Each.List);
  }
  return nullptr;
}

// An instruction as the either-pipe pseudo instruction of its opcode (machine/either_pipe.h), with the operands of
// `Operands` in place of its own, for the clause former to give either pipe.
MachineInstr& rebuildAsEitherPipe(MachineInstr& MI, ArrayRef<MachineOperand> Operands) {
  const TargetInstrInfo& Info = *MI.getMF()->getSubtarget().getInstrInfo();
  MachineInstrBuilder Built = BuildMI(*MI.getParent(), std::next(MI.getIterator()), MI.getDebugLoc(),
                                      Info.get(*getEitherPipeOpcode(MI.getOpcode())));
  for (const MachineOperand& Operand : Operands) Built.add(Operand);
  Built->setFlags(MI.getFlags() & ~(MachineInstr::BundledPred | MachineInstr::BundledSucc));
  return *Built;
}

// The modifier word of a source, or of an instruction, that has no modifiers.
MachineOperand noModifiers() { return MachineOperand::CreateImm(Modifiers().bits()); }

// The operands of a two-source instruction that gives the result of `MI`, its sources without modifiers.
auto twoSourceOperands(const MachineInstr& MI, const MachineOperand& First, const MachineOperand& Second,
                       const MachineOperand& InstructionModifiers) {
  return std::array{MI.getOperand(0), First, noModifiers(), Second, noModifiers(), InstructionModifiers};
}

bool hasPlainSources(const MachineInstr& MI, unsigned Count) {
  for (unsigned Number = 0; Number < Count; ++Number) {
    if (!getSourceModifiers(MI, Number).empty()) return false;
  }
  return true;
}

// x * 2^n, to be scaled instead on the pipe that cannot multiply:
//
//   FMUL_F32 r1, 0x41000000 (8.0), r0   =>   FMUL_F32_EITHER_PIPE r1, r0, 0x41000000
class VestrelPow2ScaleRule : public VestrelPipeRule {
 public:
  VestrelPow2ScaleRule(MachineInstr& MI, unsigned Variable) : VestrelPipeRule(MI), Variable(Variable) {}

  bool relievesFmaPipe() const override { return true; }

 private:
  PipeCounts insertReplacement() override {
    rebuildAsEitherPipe(MI, twoSourceOperands(MI, getSource(MI, Variable), getSource(MI, 1 - Variable),
                                              MI.getOperand(getModifiersIndex(MI))));
    return {.FmaOnly = -1, .AddOnly = 1};
  }

  unsigned Variable;
};

constexpr unsigned Pow2ScaleOpcodes[] = {FMUL_F32, FMUL_V2F16};

// The change of exponent does not suppress the infinities and NaNs that the clause's header asks to suppress, as the
// product does, of singles and of halves alike.
std::unique_ptr<VestrelPipeRule> makePow2ScaleRule(MachineInstr& MI) {
  if (!getModifiers(MI).empty() || !hasPlainSources(MI, 2)) return nullptr;
  if (getSubtarget(*MI.getMF()).suppressesInfAndNan()) return nullptr;
  bool Halves = MI.getOpcode() == FMUL_V2F16;
  for (unsigned Constant : {0, 1}) {
    const MachineOperand& Factor = getSource(MI, Constant);
    if (Factor.isImm() && getSource(MI, 1 - Constant).isReg() && getScaleExponents(uint32_t(Factor.getImm()), Halves))
      return std::make_unique<VestrelPow2ScaleRule>(MI, 1 - Constant);
  }
  return nullptr;
}

// A multiplexer that only the ADD pipe runs, which the FMA pipe runs as a selection by comparison:
//
//   MUX_I32 r3, r0, r1, r2   =>   MUX_I32_EITHER_PIPE r3, r0, r1, r2
class VestrelRetargetRule : public VestrelPipeRule {
 public:
  using VestrelPipeRule::VestrelPipeRule;

  bool relievesFmaPipe() const override { return true; }

 private:
  PipeCounts insertReplacement() override {
    SmallVector<MachineOperand, 8> Operands(MI.operands());
    rebuildAsEitherPipe(MI, Operands);
    return {};
  }
};

constexpr unsigned RetargetOpcodes[] = {MUX_I32, MUX_V2I16};

std::unique_ptr<VestrelPipeRule> makeRetargetRule(MachineInstr& MI) {
  if (getPipeField(MI) != PipeClass::AddOnly) return nullptr;
  // The multiplexer's default choice, of its first source where the condition is zero, is the one that the
  // comparison makes.
  if (ISA::getModifier(getModifiers(MI), FamId::mux) != Mod::int_zero || !hasPlainSources(MI, getSourceCount(MI)))
    return nullptr;
  return std::make_unique<VestrelRetargetRule>(MI);
}

// The smaller or the larger of two values that are never NaN, which the FMA pipe also chooses by comparing them:
//
//   FMAX_F32 r2, r0, r1   =>   FMAX_F32_EITHER_PIPE r2, r0, r1
class VestrelNanFreeCompareRule : public VestrelPipeRule {
 public:
  using VestrelPipeRule::VestrelPipeRule;

  bool relievesFmaPipe() const override { return false; }

 private:
  PipeCounts insertReplacement() override {
    rebuildAsEitherPipe(MI, twoSourceOperands(MI, getSource(MI, 0), getSource(MI, 1), noModifiers()))
        .setFlag(MachineInstr::FmNoNans);
    return {};
  }
};

bool isNanFree(const MachineOperand& Source, const MachineRegisterInfo& MRI) {
  if (Source.isFPImm()) return !Source.getFPImm()->isNaN();
  if (!Source.isReg() || !Source.getReg().isVirtual()) return false;
  const MachineInstr* Definition = MRI.getVRegDef(Source.getReg());
  return Definition && Definition->getFlag(MachineInstr::FmNoNans);
}

constexpr unsigned NanFreeCompareOpcodes[] = {FMIN_F32, FMAX_F32, FMIN_V2F16, FMAX_V2F16};

std::unique_ptr<VestrelPipeRule> makeNanFreeCompareRule(MachineInstr& MI) {
  if (getPipeField(MI) != PipeClass::AddOnly) return nullptr;
  // Kernels promise what their flags say of NaNs.
  if (!quor::isKernelLanguage(quor::getStageLanguage(*MI.getMF()->getFunction().getParent()))) return nullptr;
  if (!hasPlainSources(MI, 2)) return nullptr;
  // A clamp has no counterpart in the selection; the NaN mode matters only for NaNs.
  if (ISA::getNonDefaultModifier(getModifiers(MI), FamId::clamp) != Mod::none) return nullptr;
  const MachineRegisterInfo& MRI = MI.getMF()->getRegInfo();
  if (!MI.getFlag(MachineInstr::FmNoNans) && !(isNanFree(getSource(MI, 0), MRI) && isNanFree(getSource(MI, 1), MRI)))
    return nullptr;
  return std::make_unique<VestrelNanFreeCompareRule>(MI);
}

// Asked in order; the first rule that an instruction gets is its candidate.
constexpr RuleMaker balanceRuleMakers[] = {makeFmaByTwoRule, makeLaneConstRule};

// Whether a rule of balanceRuleMakers may take an instruction of `Opcode`: the opcodes that they rewrite.
bool mayBalance(unsigned Opcode) {
  return is_contained(FmaByTwoOpcodes, Opcode) ||
         any_of(LaneConstRows, [&](const LaneConstRow& Each) { return Each.Shift == Opcode; });
}
// Asked in order, and the first rule that an instruction gets is applied: each lets the clause former give the
// instruction either pipe. A rule is asked only of the opcodes that it rewrites, so its maker need not check them.
struct RewriteRule {
  ArrayRef<unsigned> Opcodes;
  RuleMaker Make;
};
constexpr RewriteRule rewriteRules[] = {{Pow2ScaleOpcodes, makePow2ScaleRule},
                                        {RetargetOpcodes, makeRetargetRule},
                                        {NanFreeCompareOpcodes, makeNanFreeCompareRule}};

class VestrelPipeBalancer : public CFGPreservingPass {
 public:
  VestrelPipeBalancer() : CFGPreservingPass(VestrelPipeBalancerID, "Vestrel Pipe Balancer") {}

  bool runOnMachineFunction(MachineFunction& MF) override {
    if (!Options::PipeBalancer) return false;
    bool Changed = false;
    for (MachineBasicBlock& Block : MF) {
      Changed |= balance(collectCandidates(Block));
      Changed |= rewrite(Block);
    }
    return Changed;
  }

 private:
  // The counts matter only to a block with candidates, and most blocks have none: their instructions are classified
  // only when a candidate is found, and then as the block stood when the candidates were collected.
  std::vector<std::unique_ptr<VestrelPipeRule>> collectCandidates(MachineBasicBlock& Block) {
    std::vector<std::unique_ptr<VestrelPipeRule>> Candidates;
    for (MachineInstr& MI : Block) {
      if (!mayBalance(MI.getOpcode()) || getPipeField(MI) != PipeClass::FmaOnly) continue;
      for (RuleMaker Make : balanceRuleMakers) {
        if (std::unique_ptr<VestrelPipeRule> Rule = Make(MI)) {
          Candidates.push_back(std::move(Rule));
          break;
        }
      }
    }
    PipeCounts Counts = Candidates.empty() ? PipeCounts() : PipeCounts::of(Block);
    fmaOnlyCount = Counts.FmaOnly;
    addCount = Counts.AddOnly;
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

  // Applies the first rewrite rule that each instruction gets, whatever the counts. Returns whether it applied any.
  static bool rewrite(MachineBasicBlock& Block) {
    bool Changed = false;
    for (MachineInstr& MI : make_early_inc_range(Block)) {
      for (const RewriteRule& Each : rewriteRules) {
        if (!is_contained(Each.Opcodes, MI.getOpcode())) continue;
        if (std::unique_ptr<VestrelPipeRule> Rule = Each.Make(MI)) {
          Rule->apply();
          Changed = true;
          break;
        }
      }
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

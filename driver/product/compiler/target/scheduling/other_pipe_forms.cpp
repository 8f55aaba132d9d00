#include "compiler/target/scheduling/other_pipe_forms.h"

#include <llvm/ADT/STLExtras.h>

#include "compiler/target/machine/either_pipe.h"

namespace llvm::Vestrel {
namespace {

using ISA::ModId;
using ISA::Opcode;

bool hasPlainSources(const ISA::Instruction& Instruction) {
  return all_of(Instruction.usedSources(), [](const ISA::Operand& Source) { return Source.modifiers.empty(); });
}

bool hasNoModifiers(const ISA::Instruction& Instruction) {
  return Instruction.modifiers.empty() && hasPlainSources(Instruction);
}

// Of a multiplexer: whether it chooses its first source where its condition is zero, as it does by default.
bool choosesByZero(const ISA::Instruction& Mux) {
  return hasPlainSources(Mux) && ISA::getModifier(Mux.modifiers, ISA::FamId::mux) == ModId::int_zero;
}

using Source = VestrelExpansionSource;
constexpr Source From(uint32_t Number) { return {Source::Kind::OldSource, Number}; }
constexpr Source Fixed(uint32_t Value) { return {Source::Kind::Constant, Value}; }

constexpr VestrelExpansionRecord ExpansionRecords[] = {
    {Opcode::FMIN_F32, Opcode::CSEL_F32, {From(0), From(1), From(0), From(1)}, {ModId::lt}},
    {Opcode::FMAX_F32, Opcode::CSEL_F32, {From(0), From(1), From(1), From(0)}, {ModId::lt}},
    {Opcode::FMIN_V2F16, Opcode::CSEL_V2F16, {From(0), From(1), From(0), From(1)}, {ModId::lt}},
    {Opcode::FMAX_V2F16, Opcode::CSEL_V2F16, {From(0), From(1), From(1), From(0)}, {ModId::lt}},
    {Opcode::MUX_I32, Opcode::CSEL_S32, {From(2), Fixed(0), From(0), From(1)}, {ModId::eq}},
    {Opcode::MUX_V2I16, Opcode::CSEL_V2S16, {From(2), Fixed(0), From(0), From(1)}, {ModId::eq}},
};

}  // namespace

std::optional<ISA::Instruction> foldConstantExponent(const ISA::Instruction& Product) {
  const ISA::Operand& Factor = Product.sources[1];
  if (!hasNoModifiers(Product) || !Factor.is(ISA::OperandKind::Constant)) return std::nullopt;
  std::optional<uint32_t> Exponent = getScaleExponents(uint32_t(Factor.value), Product.opcode == Opcode::FMUL_V2F16);
  if (!Exponent) return std::nullopt;
  Opcode Scale = Product.opcode == Opcode::FMUL_F32 ? Opcode::LDEXP_F32 : Opcode::LDEXP_V2F16;
  return ISA::Instruction{
      .opcode = Scale, .result = Product.result, .sources = {Product.sources[0], ISA::Operand::constant(*Exponent)}};
}

const VestrelExpansionRecord* findExpansionRecord(Opcode Opcode) {
  const auto* Row = find_if(ExpansionRecords, [&](const VestrelExpansionRecord& Each) { return Each.old == Opcode; });
  return Row == std::end(ExpansionRecords) ? nullptr : Row;
}

ISA::Instruction copyOperandsByRow(const ISA::Instruction& Old, const VestrelExpansionRecord& Row) {
  ISA::Instruction New{.opcode = Row.opcode, .result = Old.result, .modifiers = Row.modifiers};
  for (unsigned Number = 0; Number < New.usedSources().size(); ++Number) {
    const VestrelExpansionSource& Source = Row.sources[Number];
    New.sources[Number] = Source.kind == VestrelExpansionSource::Kind::OldSource
                              ? Old.sources[Source.argument]
                              : ISA::Operand::constant(Source.argument);
  }
  return New;
}

std::optional<ISA::Instruction> getOtherPipeForm(const ISA::Instruction& Base) {
  // The balancer leaves the comparisons no NaN mode, which NaN-free values make moot.
  bool IsMux = Base.opcode == Opcode::MUX_I32 || Base.opcode == Opcode::MUX_V2I16;
  if (IsMux ? !choosesByZero(Base) : !hasNoModifiers(Base)) return std::nullopt;
  if (Base.opcode == Opcode::FMUL_F32 || Base.opcode == Opcode::FMUL_V2F16) return foldConstantExponent(Base);
  if (const VestrelExpansionRecord* Row = findExpansionRecord(Base.opcode)) return copyOperandsByRow(Base, *Row);
  return std::nullopt;
}

}  // namespace llvm::Vestrel

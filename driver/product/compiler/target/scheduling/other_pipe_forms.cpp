// The either-pipe forms of the pipe balancer: a product by a constant power of two as an exponent adjustment, and
// minima, maxima and multiplexers as the other pipe's conditional selects.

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

ISA::Instruction rewriteTwoSource(const ISA::Instruction& Extreme, Opcode Select, bool Swap) {
  const ISA::Operand& First = Extreme.sources[0];
  const ISA::Operand& Second = Extreme.sources[1];
  return ISA::Instruction{.opcode = Select,
                          .result = Extreme.result,
                          .sources = {First, Second, Swap ? Second : First, Swap ? First : Second},
                          .modifiers = {ModId::lt}};
}

ISA::Instruction rewriteZeroTest(const ISA::Instruction& Mux, Opcode Select) {
  return ISA::Instruction{.opcode = Select,
                          .result = Mux.result,
                          .sources = {Mux.sources[2], ISA::Operand::constant(0), Mux.sources[0], Mux.sources[1]},
                          .modifiers = {ModId::eq}};
}

std::optional<ISA::Instruction> getOtherPipeForm(const ISA::Instruction& Base) {
  // The balancer leaves the comparisons no NaN mode, which NaN-free values make moot.
  if (Base.opcode == Opcode::MUX_I32 || Base.opcode == Opcode::MUX_V2I16) {
    if (!choosesByZero(Base)) return std::nullopt;
    return rewriteZeroTest(Base, Base.opcode == Opcode::MUX_I32 ? Opcode::CSEL_S32 : Opcode::CSEL_V2S16);
  }
  if (!hasNoModifiers(Base)) return std::nullopt;
  switch (Base.opcode) {
    case Opcode::FMUL_F32:
    case Opcode::FMUL_V2F16: return foldConstantExponent(Base);
    case Opcode::FMIN_F32: return rewriteTwoSource(Base, Opcode::CSEL_F32, /*Swap=*/false);
    case Opcode::FMAX_F32: return rewriteTwoSource(Base, Opcode::CSEL_F32, /*Swap=*/true);
    case Opcode::FMIN_V2F16: return rewriteTwoSource(Base, Opcode::CSEL_V2F16, /*Swap=*/false);
    case Opcode::FMAX_V2F16: return rewriteTwoSource(Base, Opcode::CSEL_V2F16, /*Swap=*/true);
    default: return std::nullopt;
  }
}

}  // namespace llvm::Vestrel

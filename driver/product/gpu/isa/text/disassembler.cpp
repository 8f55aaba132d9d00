/*
 * Prints decoded clauses in the syntax that the assembler reads. disassembleChecked() walks the
 * code with forEachClause() and puts a label with its offset before each clause; toString() then
 * prints the header and the tuples. The offset of the clause is passed down to the operands,
 * because addresses within the code are stored relative to it and have to come out as those same
 * labels.
 */
#include <cinttypes>
#include <cstdio>

#include "gpu/isa/assembly.h"
#include "gpu/isa/decoder.h"
#include "gpu/isa/header_flags.h"

namespace quor::gpu::isa {
namespace {

// Numbers below this are more likely counts than bit patterns.
constexpr uint64_t kLargestDecimal = 4096;

std::string hex(uint64_t value) {
  // sizeof "0x" counts the terminating zero, so the 19 bytes just hold 0x, 16 digits and the zero.
  char text[sizeof "0x" + 2 * sizeof value];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

// The limit itself is still decimal: 4096 prints as "4096", and 4097 as "0x1001". Other styles
// print hexadecimal throughout.
std::string constantText(uint64_t value, NumberStyle numbers) {
  return numbers == NumberStyle::Natural && value <= kLargestDecimal ? std::to_string(value) : hex(value);
}

// Used for both the labels and the operands that refer to them, so the two always match: offset 64
// is "at_0x40".
std::string labelAt(uint64_t address) { return "at_" + hex(address); }

std::string suffixes(PackedModifierList modifiers) {
  std::string text;
  for (ModId modifier : modifiers) text += "." + std::string(getModifierName(modifier));
  return text;
}

// For an address, index 0 means a place in this code: the value 0x20 in a clause at 0x40 prints as
// "at_0x60". Other indices print as a symbol plus its offset, such as "symbol3+0x10".
std::string operandText(const Operand& operand, uint64_t address, NumberStyle numbers) {
  std::string word = operand.high ? ".w1" : "";
  std::string symbol = "symbol" + std::to_string(operand.index) + (operand.value ? "+" + hex(operand.value) : "");
  switch (operand.kind) {
    case OperandKind::Null: return "_";
    case OperandKind::Register: return "r" + std::to_string(operand.index);
    case OperandKind::Temporary: return "t" + std::to_string(operand.index);
    case OperandKind::Constant: return constantText(operand.value, numbers);
    case OperandKind::Fau: return std::string(getFAUSlotName(FauSlot(operand.index))) + word;
    case OperandKind::Address: return (operand.index ? symbol : labelAt(address + operand.value)) + word;
    case OperandKind::External: return "external_" + symbol + word;
  }
  return {};
}

std::string instructionText(const Instruction& instruction, uint64_t address, NumberStyle numbers) {
  const VestrelOpcodeRecord& record = instruction.record();
  std::string text = std::string(getOpcodeRecord(record.operation).name) + suffixes(instruction.modifiers);
  // A blank comes before the first operand and a comma before the later ones, whether or not there
  // is a result.
  const char* separator = " ";
  if (record.result != ResultKind::None) {
    text += " " + operandText(instruction.result, address, numbers);
    if (instruction.temporary) text += ":t" + std::to_string(*instruction.temporary);
    separator = ", ";
  }
  for (const Operand& source : instruction.usedSources()) {
    text += separator + operandText(source, address, numbers) + suffixes(source.modifiers);
    separator = ", ";
  }
  return text;
}

// Each group brings its own leading blank, so the text can follow the brace directly and is empty
// when no flag prints.
std::string headerText(ClauseHeader header) {
  std::string text;
  for (uint8_t group : {0, 1}) {
    std::string flags = printHeaderFlags(header.bits, group);
    if (!flags.empty()) text += " " + flags;
  }
  return text;
}

}  // namespace

// No clause is known here, so an address within the code prints as its distance from the clause's
// start.
std::string toString(const Instruction& instruction, NumberStyle numbers) {
  return instructionText(instruction, 0, numbers);
}

std::string toString(const VestrelClause& clause, uint64_t address, NumberStyle numbers) {
  std::string text = "{" + headerText(clause.header) + "\n";
  for (const VestrelTuple& tuple : clause.tuples) {
    // An ADD instruction alone in its tuple would otherwise join the tuple before.
    text += "  *" + instructionText(tuple[Pipe::Fma], address, numbers) + "\n";
    // An idle ADD pipe can be left out, as the '*' of the next line starts a new tuple anyway.
    if (!isNopOpcode(tuple[Pipe::Add].opcode))
      text += "  +" + instructionText(tuple[Pipe::Add], address, numbers) + "\n";
  }
  return text + "}\n";
}

// Clauses decoded before a fault stay in the text, and the error names the offset of the fault.
Disassembly disassembleChecked(std::span<const uint8_t> code, NumberStyle numbers) {
  Disassembly result;
  std::optional<ClauseFault> fault = forEachClause(code, [&](const VestrelClause& clause, size_t offset) {
    result.text += labelAt(offset) + ":\n" + toString(clause, offset, numbers);
  });
  if (fault) result.error = labelAt(fault->offset) + ": " + fault->error;
  return result;
}

std::string disassemble(std::span<const uint8_t> code, NumberStyle numbers) {
  Disassembly result = disassembleChecked(code, numbers);
  // The leading ';' makes the error a comment to the assembler.
  return result.error.empty() ? result.text : result.text + "; " + result.error + "\n";
}

}  // namespace quor::gpu::isa

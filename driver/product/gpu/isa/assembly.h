#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gpu/isa/clause.h"

// Machine code as text:
//
//   loop:
//   { slot(1) wait(1)                     ; a clause and its header
//     FMA_F32.clamp_0_1 r0, r1.neg, u2.w1, 0.5
//     LOAD_I64 r4, r2, r3, 16
//   }
//   { end }
//
// An instruction is its mnemonic, its result if it has one (`_` to drop it), and its sources. It goes into the next
// free slot of a pipe that has it; `*` or `+` before it asks for the FMA or the ADD pipe.
namespace quor::gpu::isa {

// How constants are written: the small ones, which are more likely counts than bit patterns, in decimal and the rest in
// hex; or all of them in hex.
enum class NumberStyle { Natural, Hex };

std::string toString(const Instruction& instruction, NumberStyle numbers = NumberStyle::Natural);
// `address` is that of the clause, for its branch targets.
std::string toString(const VestrelClause& clause, uint64_t address = 0, NumberStyle numbers = NumberStyle::Natural);

// Text that `assemble` turns back into equivalent code. Runs of padding are left out; it stops at the first illegal
// clause, and `error` then says where and why ("at_0x1c0: undefined quadword tags"). Give it code alone: the data that
// a linked program keeps after its code does not decode.
struct Disassembly {
  std::string text;
  std::string error;  // Empty when every clause decodes.
};
Disassembly disassembleChecked(std::span<const uint8_t> code, NumberStyle numbers = NumberStyle::Natural);
// The same text, with the error as a comment at its end.
std::string disassemble(std::span<const uint8_t> code, NumberStyle numbers = NumberStyle::Natural);

struct Assembled {
  std::vector<uint8_t> code;
  std::string error;  // With the line's number.
};
Assembled assemble(std::string_view text, Features features = kDefaultFeatures);

}  // namespace quor::gpu::isa

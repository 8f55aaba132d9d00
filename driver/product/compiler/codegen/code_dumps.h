// What a developer can ask to see of the machine code that a code-generation run made, with back-end options:
//
//   -b FILE            the code of every entry point, as the GPU loads it, one after the other in FILE
//   -bin-format-qbs2   with -b, the whole QBS2 object in FILE instead, as the driver's loaders read it
//   -vestrel-dis-dump  the disassembly of every entry point on standard error
//   -vestrel-print-imm-hex  in that disassembly, every constant in hex
//
// Each run writes FILE afresh, so it holds the code of the last run.

#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace quor {

// Writes the dumps that the options ask for of `object`, a QBS2 object of the run. Returns an error message, or an
// empty one when every dump asked for was written.
std::string writeCodeDumps(std::span<const uint8_t> object);

}  // namespace quor

// The operations of LIR and what all passes know about each.
#include "compiler/shader/lir/opcode.h"

namespace quor::lir {

constinit const std::array<OpcodeInfo, 256> kOpcodeTable = [] {
  using namespace trait;
  std::array<OpcodeInfo, 256> table;
#define LIR_OPCODE(number, name, text, operands, payload, traits) \
  table[number] = {text, operands, PayloadKind::payload, traits};
#include "compiler/shader/lir/opcodes.def"
#undef LIR_OPCODE
  return table;
}();

}  // namespace quor::lir

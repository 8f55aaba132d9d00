// Operations of the instruction translation that other parts of the front-end call, while they are not built. Each
// fails the compile with a message that names it, and leaves this file when it is built.

#include "compiler/shader/spirv/values.h"

namespace quor {

spirv_value_record* cmpbep_spirv_spec_constant(spirv_translator& translator, uint32_t, lir::Block*) {
  cmpbep_spirv_invalid(translator, "Specialisation constants are not built\n");
  return nullptr;
}

}  // namespace quor

// The end of the entry function: initialisers are stored, the internal inputs dropped, and the private variables that
// stand for the outputs while the body runs are copied to the stage's real outputs.

#include <spirv/unified1/spirv.hpp11>

#include <algorithm>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/spirv/values.h"
#include "compiler/shader/spirv/variables.h"

namespace quor {

using namespace lir;

namespace {

constexpr uint32_t kInitialiser = 3;

// Built-in inputs whose values come from elsewhere than the stage's inputs.
bool is_supplied_input(BuiltinId builtin) {
  const auto number = static_cast<uint32_t>(builtin);
  return builtin == BuiltinId::SubgroupInvocationId || (number >= static_cast<uint32_t>(BuiltinId::BaseVertex) &&
                                                        number <= static_cast<uint32_t>(BuiltinId::SubgroupLtMask));
}

void drop_supplied_inputs(spirv_translator& t) {
  const Space space = t.shader_kind == spirv_shader_kind::Fragment ? Space::Varying : Space::Attribute;
  std::erase_if(t.context.module->symbols(space),
                [](const cmpbep_symbol* symbol) { return is_supplied_input(symbol->builtin); });
}

}  // namespace

bool cmpbep_spirv_store_initialisers(spirv_translator& translator) {
  Block* saved = translator.current_block;
  translator.current_block = translator.current_function->entry;
  for (const uint32_t id : translator.initialised_variables) {
    spirv_access_record* access = cmpbep_spirv_variable_access(translator, id);
    const spirv_value_record* value =
        access != nullptr ? cmpbep_spirv_value(translator, translator.id(id).operands[kInitialiser]) : nullptr;
    const spirv_type_record* pointer = cmpbep_spirv_type_record_of(translator, translator.id(id).operands[0]);
    if (value == nullptr || pointer == nullptr || pointer->pointer == nullptr)
      return cmpbep_spirv_invalid(translator, "Initialiser of %u has no value\n", id);
    spirv_access_record copy = *access;
    if (!cmpbep_spirv_store_value(translator, pointer->pointer->pointee, false, 0, copy, *value)) return false;
  }
  translator.current_block = saved;
  return true;
}

bool spirv_translator::cmpbep_spirv_end_entry_function() {
  current_block = current_function->exit;
  cmpbep_metadata_set_string(context.metadata(), key::kLangDesc, "VERSION_SPIRV");
  if (!cmpbep_spirv_store_initialisers(*this)) return false;
  drop_supplied_inputs(*this);
  switch (shader_kind) {
    case spirv_shader_kind::Compute: return true;
    default: return cmpbep_spirv_invalid(*this, "Outputs of this stage are not built\n");
  }
}

}  // namespace quor

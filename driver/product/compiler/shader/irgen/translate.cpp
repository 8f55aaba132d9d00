// Translates a GLSL ES syntax tree into LIR: its globals, functions and the stage's description.
#include "compiler/shader/irgen/translate.h"

#include <string>

#include "compiler/shader/irgen/private/translator.h"
#include "compiler/shader/lowering/geometry.h"

namespace quor {
namespace irgen {

// The order matters: globals are declared before any body can use them, and the results are
// described last, when loads have set their flags in unit_.buffer_usage.
void essl_lir_translator::translate() {
  for (const essl_symbol* variable : unit_.globals) declare_global(*variable);
  // Every function exists before the first body is translated, so a call can refer to one defined
  // later in the source.
  create_functions();
  describe_stage();
  for (const essl_symbol* function : unit_.functions) translate_function(*function);
  describe_results();
}

// An entry function takes values. All others take the address of each argument.
void essl_lir_translator::create_functions() {
  std::unordered_map<std::string_view, uint32_t> overloads;
  for (const essl_symbol* function : unit_.functions) {
    std::vector<lir::Type> parameters;
    for (const essl_member& parameter : function->parameters) {
      if (!function->is_entry) parameters.push_back(lir::kPrivatePointer);
      // This test must match the one in bind_parameters, which numbers the parameters by it.
      if (function->is_entry && parameter.qualifiers.direction == Direction::In && !parameter.type->is_aggregate()) {
        parameters.push_back(cmpbep_lir_type_from_essl_type(*parameter.type));
      }
    }
    std::vector<lir::Type> results;
    if (!function->type->is(TypeKind::Void)) results.push_back(cmpbep_lir_type_from_essl_type(*function->type));

    std::string name(function->name);
    // The first overload keeps its name, and the next ones become name$1 and name$2. GLSL ES
    // identifiers cannot contain a dollar sign, so no source name can clash.
    if (uint32_t earlier = overloads[function->name]++) name += "$" + std::to_string(earlier);
    lir::Function* created = functions_[function] =
        cmpbe_function_create(context_, results, name, function->is_entry, parameters);
    if (function->is_entry)
      cmpbep_metadata_set_int(created->metadata, lir::key::kMrtt, static_cast<uint64_t>(unit_.entry_kind));
  }
}

void essl_lir_translator::translate_function(const essl_symbol& function) {
  lir::Function* translated = functions_.at(&function);
  slots_.clear();
  b_ = cmpbe_block_create(translated);
  // Made before the body, so that jumps out of it have a target.
  exit_block_ = b_.new_block();
  return_slot_.reset();
  if (!function.type->is(TypeKind::Void)) return_slot_ = temporary(*function.type);
  bind_parameters(function);

  // The body gets a block of its own, after the one that holds the return slot and the parameter
  // stores.
  enter(b_.new_block());
  _essl_lir_statement(function.body);
  enter(exit_block_);
  finish_function(function);
  // Must come before the removal below: until the comparisons exist, a case block may have no edge
  // leading to it and would be dropped as unreachable.
  _essl_lir_lower_switches();
  cmpbep_function_remove_unreachable_blocks(translated);
}

// For an entry function the index advances only for parameters passed as values: with (in float,
// out vec4, in vec2) the values get 0 and 1. Elsewhere the incoming address itself becomes the
// parameter's slot.
void essl_lir_translator::bind_parameters(const essl_symbol& function) {
  unsigned index = 0;
  for (const essl_member& parameter : function.parameters) {
    if (!function.is_entry) {
      slots_[parameter.symbol] = cmpbe_build_parameter(b_, index++);
    } else if (parameter.qualifiers.direction == Direction::In && !parameter.type->is_aggregate()) {
      store(place_of(*parameter.symbol), cmpbe_build_parameter(b_, index++));
    }
  }
}

void essl_lir_translator::finish_function(const essl_symbol& function) {
  // A function with a result returns here, so the stage-specific endings below apply only to void
  // ones.
  if (return_slot_) return cmpbe_build_return(b_, {_essl_lir_load(*return_slot_)});
  // Emits code of its own, so it has to precede the return.
  if (function.is_entry && context_.kind() == ShaderKind::Fragment) _essl_lir_fragment_epilogue();
  cmpbe_build_return(b_);
  if (function.is_entry && context_.kind() == ShaderKind::Geometry) {
    cmpbep_geom_build_finalize(b_.function(), &function == unit_.entries[0]);
  }
}

}  // namespace irgen

bool _essl_translate_to_lir(cmpbep_context& context, essl_translation_unit& unit) {
  // Holds the parts of composite values during the translation and dies with this call, so nothing
  // that outlives it may point here.
  essl_mempool scratch;
  if (!_essl_mempool_init(scratch, 0, *unit.arena.tracker)) {
    _essl_error_out_of_memory(context.log);
    return false;
  }
  // Both failures can surface deep in the recursion. They are logged and turned into false, and
  // the context may then hold a partly built module.
  try {
    irgen::essl_lir_translator(context, unit, scratch).translate();
    return true;
  } catch (const irgen::essl_lir_too_large&) {
    cmpbep_log_too_many_nodes(context.log);
    return false;
  } catch (const std::bad_alloc&) {
    _essl_error_out_of_memory(context.log);
    return false;
  }
}

}  // namespace quor

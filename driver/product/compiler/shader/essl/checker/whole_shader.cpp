// The rules that need the whole shader.

#include <algorithm>

#include "compiler/shader/essl/checker/checker.h"

namespace quor::essl {
namespace {

using enum ErrorCode;

// A name that is not in the global scope counts as unused, so callers can ask about built-ins that
// the current stage or language version does not declare.
bool is_used(const Compilation& compilation, std::string_view name) {
  const essl_symbol* variable = compilation.find_global(name);
  return variable && variable->used;
}

bool is_written(const Compilation& compilation, std::string_view name) {
  const essl_symbol* variable = compilation.find_global(name);
  // A variable that lives in a block is judged by its used flag instead of written, because
  // references to it are rewritten as accesses to the block.
  return variable && (variable->block ? variable->used : variable->written);
}

// Conflicts between built-ins depend on the whole body, so this runs on finished usage flags. The
// messages carry position 0, as no single place in the source is to blame.
void check_fragment_rules(const Compilation& compilation) {
  const Diagnostics& report = compilation.report;
  if (is_written(compilation, "gl_FragColor") && is_written(compilation, "gl_FragData")) {
    report.error(L0006, 0, "gl_FragColor and gl_FragData assigned in the same fragment shader");
  }
  if (compilation.unit.yuv_output && is_written(compilation, "gl_FragDepth")) {
    report.reject(S0060, 0, "gl_FragDepth is written to while using yuv output format");
  }
  // Everything below concerns early_fragment_tests only, so checks for other shaders must go above
  // this line.
  if (!compilation.unit.layout.early_fragment_tests) return;
  struct EarlyTestsConflict {
    std::string_view name;
    const char* message;
  };
  constexpr EarlyTestsConflict kConflicts[] = {
      {"gl_FragDepth", "gl_FragDepth used in the same shader as early_fragment_tests layout qualifier"},
      {"gl_LastFragDepthOXU", "gl_LastFragDepthOXU used in the same shader as early_fragment_tests layout qualifier"},
      {"gl_LastFragStencilOXU",
       "gl_LastFragStencilOXU used in the same shader as early_fragment_tests layout qualifier"}};
  for (auto [name, message] : kConflicts) {
    if (name == "gl_FragDepth" && compilation.language.pragmas.disable_alpha_to_coverage) continue;
    if (is_used(compilation, name)) report.error(S0001, 0, message);
  }
}

void check_vertex_rules(const Compilation& compilation) {
  if (!is_used(compilation, "gl_Position"))
    compilation.report.warning(Warning, 0, "Vertex shader where gl_Position isn't written");
  if (is_written(compilation, "gl_PointSize") && is_written(compilation, "gl_PositionFifoAttributesOXU")) {
    compilation.report.error(S0001, 0, "gl_PointSize written in the same shader as gl_PositionFifoAttributesOXU");
  }
}

}  // namespace

// Drives the checks in a fixed order: array sizes, the tree walk, the rules that need the walk's
// results, then precision. It moves the collected interface out at the end, so it is meant to run
// once per checker.
ShaderInterface essl_checker::_essl_checker_run() {
  if (compilation_.is_stage(ShaderKind::Compute) && language_.version < Version::Es310) {
    reject(L0001, unit_.root, "Compute shaders are supported starting from language version '%s %s'.",
           _essl_version_name(Version::Es310), _essl_version_profile(Version::Es310));
  }
  // Open per-vertex arrays are sized before the walk, so that indexing and .length() inside
  // functions already see a definite length. Arrays with a size expression are left alone and
  // compared afterwards.
  for (essl_symbol* variable : unit_.globals) {
    bool is_open = variable->is_per_vertex_array(language_.stage) && variable->type->is(TypeKind::UnresolvedArray);
    if (is_open && !variable->type->size_expression) size_per_vertex_array(*variable);
  }
  _essl_check_node(unit_.root);
  // This waits for the walk because a written size is an expression until its declaration has been
  // handled.
  for (const essl_symbol* variable : unit_.globals) {
    if (variable->is_per_vertex_array(language_.stage)) check_per_vertex_length(*variable);
  }
  if (compilation_.is_stage(ShaderKind::Compute)) _essl_check_compute_inout(unit_.root);
  // Must come before the loop over user_calls_ below, which takes the definition of each bodiless
  // function without testing it.
  check_calls_are_defined();
  check_blocks();

  // The two checks that follow compare precisions, including ones the shader did not spell out, so
  // this pass has to run first.
  _essl_precision_run(compilation_);
  check_redeclared_precisions();
  check_prototype_precisions();
  // A call made through a prototype is redirected to the function that has the body. Calls already
  // bound to a body keep their symbol.
  for (essl_node* call : user_calls_) {
    if (!call->symbol->body) call->symbol = call->symbol->definition;
  }
  if (uniform_components_ > kMaxUniformComponents)
    report_.error(L0005, unit_.root->source_position, "Too many uniforms");
  return std::move(interface_);
}

// The layout must already hold a vertices value when this is asked about an output. Tessellation
// inputs use the fixed patch maximum, and for geometry inputs the value of the primitive
// enumerator is itself the vertex count.
uint32_t essl_checker::vertex_count_of(const essl_symbol& variable) const {
  if (variable.address_space == AddressSpace::PerVertexOutput) return *unit_.layout.vertices;
  return language_.is_tessellation() ? kMaxPatchVertices : static_cast<uint32_t>(unit_.layout.input_primitive);
}

void essl_checker::size_per_vertex_array(essl_symbol& variable) {
  // The array stays unresolved but gains a constant size expression, as if the shader had written
  // the number itself.
  variable.type = types_._essl_type_new_unresolved_array(
      variable.type->element, new_int_constant(compilation_.arena, vertex_count_of(variable)));
  // The built-in per-vertex block is resolved at once and returns before the extension notice,
  // which is for the other unsized arrays.
  if (variable.builtin_id == BuiltinId::PerVertex) {
    variable.type = _essl_resolve_array_type(variable.type, variable.source_position);
    return;
  }
  report_._essl_extension_warn_used(
      language_.is_tessellation() ? Extension::TessellationShader : Extension::GeometryShader, variable.source_position,
      "Extension '%s' used, unsized array declared");
}

// Arrays sized by size_per_vertex_array pass, since both use vertex_count_of; explicit sizes are
// what can fail. With a wanted count of 3, a declared length of 2 is an error.
void essl_checker::check_per_vertex_length(const essl_symbol& variable) const {
  uint32_t wanted = vertex_count_of(variable);
  if (variable.type->length == wanted) return;
  if (variable.address_space == AddressSpace::PerVertexOutput) {
    return report_.error(S0001, variable.source_position,
                         "'vertices' layout declaration %u has to match explicitly declared array size for '%s'.",
                         wanted, variable.name);
  }
  report_.error(S0001, variable.source_position, "Explicitly declared array size for '%s' should be equal to %u.",
                variable.name, wanted);
}

void essl_checker::_essl_check_compute_inout(const essl_node* node) const {
  // Null children are allowed and end the descent. When the extension is off, the very first call
  // returns and the tree is not visited.
  if (!node || !language_._essl_extension_enabled(Extension::ExplicitAttributeAccess)) return;
  // Not every kind of node has a symbol, so the pointer is followed only after the kind has been
  // tested.
  const essl_symbol* variable = node->symbol;
  if (node->is(NodeKind::Declaration) && variable->address_space == AddressSpace::VertexInput &&
      !variable->qualifiers.location) {
    report_.error(
        L0001, node->source_position,
        "User declared in/out variables in compute shaders are only allowed together with an explicit location");
  }
  if (node->is(NodeKind::Variable) && variable->builtin_id == BuiltinId::None &&
      variable->has_storage(Storage::In | Storage::Out)) {
    report_.error(L0001, node->source_position,
                  "User declared in/out variables in compute shaders only allowed with functions 'loadExplicitOXU' and "
                  "'storeExplicitOXU'");
  }
  bool names_variable = node->op == Op::LoadExplicit || node->op == Op::StoreExplicit || node->op == Op::Jump;
  // The bool serves as an offset of 0 or 1. For the listed operations the first operand is
  // skipped, since naming an in/out variable there is legal; the remaining operands are searched
  // as usual.
  for (const essl_node* child : std::span(node->children).subspan(names_variable)) _essl_check_compute_inout(child);
}

void essl_checker::check_calls_are_defined() const {
  for (const essl_node* call : user_calls_) {
    // A symbol is acceptable if it has a body itself or is a prototype linked to a definition.
    if (!call->symbol->body && !call->symbol->definition)
      reject(L0002, call, "Function '%s' not defined", call->symbol->name);
  }
}

void essl_checker::check_blocks() const {
  uint64_t local_inputs = 0;
  uint64_t local_outputs = 0;
  for (const essl_symbol* variable : blocks_) {
    auto complain = [&](ErrorCode code, const char* format) {
      report_.error(code, variable->source_position, format, variable->name);
    };
    const essl_type& type = *variable->type;
    const essl_type& block = type.without_arrays();
    // The outer dimension of a per-vertex array counts vertices and is not part of the block's own
    // array. A block of type [3][2] is therefore judged as [2] and accepted, whereas [2][2] on an
    // ordinary block is refused.
    const essl_type& per_vertex = variable->is_per_vertex_array(language_.stage) ? *type.element : type;
    if (per_vertex.is_array() && per_vertex.element->is_array()) {
      complain(L0001, "It is not allowed to declare array of arrays of interface blocks.");
      continue;
    }
    if (variable->qualifiers.packing == Packing::Std430 && block.block_kind != BlockKind::Buffer) {
      complain(S0060, "std430 layout is allowed for storage blocks only.");
    }
    // Only members marked as used count towards the limit, so this depends on the tree walk being
    // complete.
    if (block.block_kind == BlockKind::Uniform && _essl_count_used_components(block) > kMaxUniformBlockComponents) {
      complain(L0005, "Too many used members in the uniform block '%s'");
    }
    uint32_t count = type.is_array() ? type.length : 1;
    // The addition happens inside the condition, and only for matching storage. One plain block
    // brings the total to 1; an array of two, or a second block, brings it to 2 and is reported.
    // PixelLocal storage counts as both input and output.
    if (variable->has_storage(Storage::PixelLocal | Storage::PixelLocalIn) && (local_inputs += count) != 1) {
      complain(L0001, "It is not allowed to declare more than one local input block.");
    }
    if (variable->has_storage(Storage::PixelLocal | Storage::PixelLocalOut) && (local_outputs += count) != 1) {
      complain(L0001, "It is not allowed to declare more than one local output block.");
    }
  }
}

void essl_checker::check_redeclared_precisions() const {
  // Redeclaring one of these built-ins may not lower its precision: anything but highp is
  // reported.
  auto require_highp = [&](const essl_qualifier_set& qualifiers, std::string_view name, int32_t position) {
    if (qualifiers.precision != Precision::High)
      report_.error(S0024, position, "Symbol '%s' redeclared with different precision", name);
  };
  for (const essl_symbol* variable : unit_.globals) {
    if (!variable->redeclared) continue;
    if (variable->builtin_id == BuiltinId::FragCoord || variable->builtin_id == BuiltinId::FragDepth) {
      require_highp(variable->qualifiers, variable->name, variable->source_position);
    }
    // Arrays are stripped first, so a redeclared per-vertex block array has its members checked
    // too.
    for (const essl_member& member : variable->type->without_arrays().members) {
      require_highp(member.qualifiers, member.name, variable->source_position);
    }
  }
}

void essl_checker::check_prototype_precisions() const {
  if (language_.is_es100()) return;
  for (const essl_node* node : unit_.root->children) {
    // Only prototypes with a linked definition are compared. The error is placed at the
    // definition, not at the prototype.
    const essl_symbol* definition = node->is(NodeKind::Function) ? node->symbol->definition : nullptr;
    if (!definition || definition->qualifiers.precision == node->symbol->qualifiers.precision) continue;
    report_.error(S0023, definition->source_position,
                  "Function '%s' redeclared with a different precision qualifier on the return type", definition->name);
  }
}

essl_symbol* check_shader_rules(Compilation& compilation) {
  const essl_language_context& language = compilation.language;
  const Diagnostics& report = compilation.report;
  essl_symbol* declared = compilation.global_scope._essl_scope_lookup_local("main");
  // The lookup may find a prototype. With `void main();` ahead of the real function, the
  // definition is taken from it; if there is none, main ends up null and is rejected below.
  essl_symbol* main = !declared || declared->body ? declared : declared->definition;
  if (!main) report.reject(L0009, 0, "Missing main() function for shader");
  for (const essl_symbol* other = declared; other; other = other->next_overload) {
    // An entry in the overload chain is harmless if it is main or a prototype whose definition is
    // main. Anything else, such as `main(int)`, is a second function.
    if (other != main && other->definition != main) report.reject(S0029, 0, "main() has been overloaded");
  }
  // Reading main here relies on reject not returning when it is null. Parameters are tolerated
  // only with the Jump extension.
  if (!main->type->is(TypeKind::Void) ||
      (!main->parameters.empty() && !language._essl_extension_enabled(Extension::Jump))) {
    report.reject(S0029, 0, "Signature mismatch for main()");
  }

  if (compilation.is_stage(ShaderKind::Fragment)) check_fragment_rules(compilation);
  if (compilation.is_stage(ShaderKind::Vertex)) check_vertex_rules(compilation);
  if (language.has_per_vertex_inputs() &&
      !language._essl_extension_enabled(language.is_tessellation() ? Extension::TessellationShader
                                                                   : Extension::GeometryShader)) {
    report.error(P0003, 0,
                 language.is_tessellation() ? "EXT_tessellation_shader, OES_tessellation_shader or \"320 es\" language "
                                              "version required for tessellation shaders"
                                            : "EXT_geometry_shader, OES_geometry_shader or \"320 es\" language version "
                                              "required for geometry shaders");
  }
  return main;
}

}  // namespace quor::essl

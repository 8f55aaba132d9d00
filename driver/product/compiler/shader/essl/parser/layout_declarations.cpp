// Declarations of nothing but a layout: they set the defaults of blocks or state facts about the whole shader.

#include "compiler/shader/essl/parser/parser.h"

namespace quor::essl {
namespace {

using Group = LayoutGroup;

// Ties a group to the single stage that may use it.
struct StageRule {
  Group group;
  ShaderKind stage;
  const char* message;
};

// Also the list of groups that an 'in' declaration accepts: a group without a row gets the
// caller's general message, whatever the stage.
constexpr StageRule kInputRules[] = {
    {Group::LocalSize, ShaderKind::Compute, "Work-group size qualifiers are allowed only in compute shaders"},
    {Group::EarlyFragmentTests, ShaderKind::Fragment,
     "'early_fragment_tests' layout qualifier is allowed only in fragment shaders"},
    {Group::TessPrimitive, ShaderKind::TessEvaluation,
     "Primitive mode layout qualifiers are allowed only in tessellation evaluation shaders"},
    {Group::VertexSpacing, ShaderKind::TessEvaluation,
     "Vertex spacing layout qualifiers are allowed only in tessellation evaluation shaders"},
    {Group::Ordering, ShaderKind::TessEvaluation,
     "Ordering layout qualifiers are allowed only in tessellation evaluation shaders"},
    {Group::PointMode, ShaderKind::TessEvaluation,
     "'point_mode' layout qualifier is allowed only in tessellation evaluation shaders"},
    {Group::InputPrimitive, ShaderKind::Geometry,
     "Primitive mode layout qualifiers are allowed only in geometry shaders"},
    {Group::Invocations, ShaderKind::Geometry, "'invocations' layout qualifiers are allowed only in geometry shaders"},
    {Group::NumViews, ShaderKind::Vertex, "'num_views' layout qualifiers are allowed only in vertex shaders"},
};

constexpr StageRule kOutputRules[] = {
    {Group::BlendSupport, ShaderKind::Fragment, "Blend support layout qualifier is allowed only in fragment shaders"},
    {Group::Vertices, ShaderKind::TessControl,
     "'vertices' layout qualifier is allowed only in tessellation control shaders"},
    {Group::MaxVertices, ShaderKind::Geometry, "'max_vertices' layout qualifier is allowed only in geometry shaders"},
    {Group::OutputPrimitive, ShaderKind::Geometry,
     "Output primitive mode layout qualifiers are allowed only in geometry shaders"},
};

// The first complaint about the groups of an `in` or `out` declaration, or null.
const char* find_violation(std::span<const StageRule> rules, LayoutGroups seen, ShaderKind stage,
                           const char* unexpected) {
  LayoutGroups known;
  for (const StageRule& rule : rules) known |= rule.group;
  // Groups foreign to the direction come first. In a vertex shader, a binding together with
  // local_size_x on an 'in' declaration gives the general message, not the one about compute
  // shaders.
  if (seen.without(known)) return unexpected;
  for (const StageRule& rule : rules) {
    if (seen.has(rule.group) && stage != rule.stage) return rule.message;
  }
  return nullptr;
}

// A default-constructed value means not given. The counts are optionals, so an explicit 0 is not
// empty and does replace what was kept; local_size is taken whole as soon as one axis is set.
template <typename Value>
void take_if_set(Value& kept, const Value& given) {
  if (given != Value{}) kept = given;
}

// Lays given over kept. The flags accumulate and cannot be withdrawn by a later declaration, while
// the other fields are replaced; the merge itself does not look for contradictions.
void merge(essl_stage_layout& kept, const essl_stage_layout& given) {
  take_if_set(kept.local_size, given.local_size);
  take_if_set(kept.vertices, given.vertices);
  take_if_set(kept.invocations, given.invocations);
  take_if_set(kept.max_vertices, given.max_vertices);
  take_if_set(kept.num_views, given.num_views);
  take_if_set(kept.tess_primitive, given.tess_primitive);
  take_if_set(kept.vertex_spacing, given.vertex_spacing);
  take_if_set(kept.ordering, given.ordering);
  take_if_set(kept.input_primitive, given.input_primitive);
  take_if_set(kept.output_primitive, given.output_primitive);
  kept.blend_support |= given.blend_support;
  kept.point_mode |= given.point_mode;
  kept.early_fragment_tests |= given.early_fragment_tests;
}

}  // namespace

// Looks ahead without consuming, and lets the first interface storage keyword decide. If ';' comes
// next, as in layout(local_size_x = 4) in; it is a layout declaration; a uniform keyword followed
// by a block name is not.
bool essl_parser::_essl_is_layout_declaration() const {
  if (!at(TokenKind::Layout)) return false;
  for (size_t ahead = 1;
       !_essl_peek_token(ahead).is(TokenKind::EndOfFile) && !_essl_peek_token(ahead).is(TokenKind::Semicolon);
       ++ahead) {
    if (!_essl_peek_token(ahead).is_storage(kInterfaceStorage)) continue;
    bool is_counter =
        _essl_peek_token(ahead).is_storage(Storage::Uniform) && _essl_peek_token(ahead + 1).text == "atomic_uint";
    // For uniform atomic_uint the flag adds 1 and skips the type name, so the ';' is sought two
    // tokens past the storage keyword instead of one.
    return _essl_peek_token(ahead + 1 + is_counter).is(TokenKind::Semicolon);
  }
  return false;
}

void essl_parser::_essl_parse_layout_declaration(essl_node* list) {
  ParsedQualifiers qualifiers;
  while (accept(TokenKind::Layout)) _essl_parse_layout_qualifier_list(qualifiers);
  if (!_essl_peek_token().is_storage(kInterfaceStorage))
    reject(ErrorCode::L0001, "Interface qualifier expected, got '%s'", _essl_peek_token().text);
  if (!at_global_scope()) reject(ErrorCode::L0001, "Layout declarations are allowed only at global scope");
  auto storage = advance().qualifier<Storage>();
  if (storage != Storage::Buffer && qualifiers.packing == Packing::Std430) {
    error(ErrorCode::L0001, "std430 layout qualifier can only be used in storage buffer layout declaration");
  }

  if (storage == Storage::In || storage == Storage::Out) {
    storage == Storage::In ? check_input_layout(qualifiers) : check_output_layout(qualifiers);
    // Must follow the check, which compares this declaration with the earlier ones; after the
    // merge it would compare the values with themselves. The node below gets only what this
    // declaration said, the unit the sum of those so far.
    merge(compilation_.unit.layout, qualifiers.stage);
    const essl_stage_layout* layout = compilation_.arena.make<essl_stage_layout>(qualifiers.stage);
    essl_node* node =
        storage == Storage::In ? _essl_node_new_in_layout(arena_, layout) : _essl_node_new_out_layout(arena_, layout);
    _essl_node_append_child(arena_, list, _essl_node_set_source_position(node, position()));
  } else if (kPixelLocalStorage.has(storage)) {
    if (qualifiers.seen.without(Group::PixelLocalFormat | Group::EitherFormat)) {
      error(ErrorCode::S0060, "Unexpected layout qualifiers(s) found for local storage block layout declaration");
    }
    pixel_local_defaults_[pixel_local_index(storage)] = qualifiers.pixel_local_format;
  } else if (accept(TokenKind::TypeName)) {
    apply_atomic_counter_defaults(qualifiers);
  } else {
    if (qualifiers.seen.without(kBlockLayoutGroups)) {
      error(ErrorCode::L0001, "Unexpected layout qualifier(s) found for uniform block layout declaration");
    }
    // Takes the unmentioned settings from the current defaults before both are stored. Thus
    // layout(std140) uniform; followed by layout(row_major) uniform; leaves std140 in force with
    // row-major matrices.
    apply_block_defaults(qualifiers, storage);
    (storage == Storage::Uniform ? uniform_defaults_ : buffer_defaults_) = {qualifiers.packing, qualifiers.row_major};
  }
}

void essl_parser::apply_atomic_counter_defaults(const ParsedQualifiers& qualifiers) {
  if (qualifiers.seen.without(Group::Binding | Group::Offset)) {
    reject(ErrorCode::L0001, "Unexpected layout qualifier(s) found for uniform atomic_uint layout declaration");
  }
  if (!qualifiers.binding) {
    reject(ErrorCode::L0001, "binding layout qualifier has to be specifed for uniform atomic_uint layout declaration");
  }
  // Has to precede the assignment below, where the binding serves as an array index.
  if (*qualifiers.binding >= kAtomicCounterBindings) {
    reject(ErrorCode::S0059,
           "Binding point in layout declaration (binding = %u) exceeds the number of atomic counter bindings (maximum "
           "allowed is %u)",
           *qualifiers.binding, kAtomicCounterBindings - 1);
  }
  // Without an offset qualifier the binding starts again at 0, even if an earlier declaration had
  // set another value.
  atomic_counter_offsets_[*qualifiers.binding] = qualifiers.offset.value_or(0);
}

void essl_parser::check_input_layout(const ParsedQualifiers& qualifiers) const {
  const char* violation = find_violation(kInputRules, qualifiers.seen, language_.stage,
                                         "Unexpected layout qualifier(s) found for 'in' interface");
  if (violation) error(ErrorCode::L0001, violation);
  const essl_stage_layout& earlier = compilation_.unit.layout;
  // A declaration that says nothing about the size is not compared. Otherwise the axes must agree
  // one by one: after local_size_x = 8, local_size_y = 4, a declaration with local_size_x = 8
  // alone is rejected for y, because an unset axis differs from 4.
  if (!qualifiers.stage.has_local_size() || !earlier.has_local_size()) return;
  for (size_t axis = 0; axis < earlier.local_size.size(); ++axis) {
    if (qualifiers.stage.local_size[axis] == earlier.local_size[axis]) continue;
    reject(ErrorCode::L0001, "local_size_%c qualifier was not set in the first declaraton or had a different value",
           "xyz"[axis]);
  }
}

void essl_parser::check_output_layout(const ParsedQualifiers& qualifiers) const {
  const char* violation = find_violation(kOutputRules, qualifiers.seen, language_.stage,
                                         "Unexpected layout qualifier(s) found for 'out' interface");
  // An empty max_vertices compares less than any number, so the test needs no separate check for
  // presence.
  if (!violation && qualifiers.stage.max_vertices > kMaxGeometryOutputVertices) {
    violation = "Value of 'max_vertices' layout qualifier not allowed to exceed gl_MaxGeometryOutputVertices";
  }
  if (violation) error(ErrorCode::L0001, violation);
}

// Belongs after the last declaration. The defaults cannot be put in the unit from the start, since
// set_stage_value() would take them for earlier declarations: invocations = 4 would contradict the
// default of 1.
void essl_parser::_essl_finish_stage_layout() {
  // A copy, because the unit is about to be reset to the defaults; merge() then puts the declared
  // values back on top.
  essl_stage_layout given = compilation_.unit.layout;
  essl_stage_layout& layout = compilation_.unit.layout;
  layout = {.invocations = 1, .vertex_spacing = VertexSpacing::Equal, .ordering = Ordering::CounterClockwise};
  if (language_._essl_extension_enabled(Extension::Multiview2)) layout.num_views = 1;
  merge(layout, given);

  if (compilation_.is_stage(ShaderKind::TessControl) && !layout.vertices) {
    error(ErrorCode::S0060, "Missing valid declaration of the output patch vertex count ('vertices' layout qualifier)");
  }
  if (!compilation_.is_stage(ShaderKind::Geometry)) return;
  if (layout.input_primitive == InputPrimitive::None)
    error(ErrorCode::S0001, "No input primitive mode specified in geometry shader");
  if (layout.output_primitive == OutputPrimitive::None)
    error(ErrorCode::S0001, "No output primitive mode specified in geometry shader");
  // Tests for presence, not value: max_vertices = 0 counts as given.
  if (!layout.max_vertices) {
    error(ErrorCode::S0060, "Missing valid declaration of the output max vertices ('max_vertices' layout qualifier)");
  }
}

}  // namespace quor::essl

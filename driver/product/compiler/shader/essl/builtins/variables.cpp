// Declares the built-in variables of each stage and version.
#include "compiler/shader/essl/builtins/variables.h"

#include "compiler/shader/essl/tree/limits.h"

namespace quor::essl {
namespace {

using enum AddressSpace;
using enum Precision;
using Id = BuiltinId;
using Store = essl_type_store;

// Each bit becomes one qualifier in _essl_declare_builtin_variable: ReadOnly adds Const to the
// type, Flat sets the interpolation and Patch the auxiliary qualifier. The values are separate
// bits so that a row can hold several, as gl_FrontFacing does with ReadOnly | Flat.
enum class Trait : uint8_t { ReadOnly = 1 << 0, Flat = 1 << 1, Patch = 1 << 2 };
QUOR_FLAG_ENUM(Trait);

// One row of what to declare. Rows are written as positional initialisers, so the field order
// matters to every one of them. A row may stop after `space`, which leaves it with no storage and
// no traits.
struct Variable {
  Id id;
  const essl_type* type;
  Precision precision;
  AddressSpace space;
  Flags<Storage> storage;
  Flags<Trait> traits;
  // Follows from `id` unless a row gives its own name. The initialiser reads `id`, so `id` must
  // stay declared before it.
  std::string_view name = builtin_name(id);
};

// Turns rows into global symbols of one compilation, choosing them by version, stage and enabled
// extensions.
class BuiltinDeclarer {
 public:
  explicit BuiltinDeclarer(Compilation& compilation)
      : compilation_(compilation), language_(compilation.language), types_(compilation.types) {}

  // Both paths end in the common built-ins, so these are declared once whichever path is taken.
  void _essl_declare_builtins() {
    if (language_.version >= Version::Es310) {
      // The constants add up: a 3.20 shader gets the 3.20 set here, then the 3.00 and 3.10 sets
      // from the call below.
      if (language_.version >= Version::Es320) declare_constants_320(compilation_);
      return _essl_declare_builtins_310();
    }
    if (language_.is_es100()) {
      declare_constants_100(compilation_);
    } else {
      _essl_declare_constants_300(compilation_);
    }
    declare_vertex_and_fragment_builtins();
    _essl_declare_common_builtins();
  }

 private:
  // Versions 1.00 and 3.00 have variables for these two stages only.
  void declare_vertex_and_fragment_builtins() {
    // A stage that is neither vertex nor fragment gets nothing here, so the 3.10 path can call
    // this without testing the stage first.
    if (compilation_.is_stage(ShaderKind::Vertex)) _essl_declare_vertex_builtins();
    if (!compilation_.is_stage(ShaderKind::Fragment)) return;
    if (language_.is_es100()) {
      _essl_declare_fragment_builtins_100();
    } else {
      _essl_declare_fragment_builtins_300();
    }
  }

  // Also serves 3.20. What differs between the two later on is decided where it matters, as in
  // declare_bounding_box.
  void _essl_declare_builtins_310() {
    _essl_declare_constants_300(compilation_);
    declare_constants_310(compilation_);
    declare_vertex_and_fragment_builtins();
    if (compilation_.is_stage(ShaderKind::Compute)) declare_compute();
    if (language_.is_tessellation()) declare_tessellation();
    if (compilation_.is_stage(ShaderKind::Geometry)) declare_geometry();
    _essl_declare_common_builtins();
  }

  // Every variable in this file is made here. `extension` is only recorded on the symbol; whether
  // the extension is enabled must be settled by the caller.
  essl_symbol* _essl_declare_builtin_variable(const Variable& row, Extension extension = Extension::None) {
    const essl_type* type = types_._essl_type_with_precision(row.type, row.precision);
    // Const goes on the type after the precision, because `row.type` may be a type shared with
    // other variables and must not carry either by itself.
    if (row.traits.has(Trait::ReadOnly)) type = types_.with_qualifiers(type, TypeQualifier::Const);
    essl_qualifier_set qualifiers = {.storage = row.storage, .precision = row.precision};
    if (row.traits.has(Trait::Flat)) qualifiers.interpolation = Interpolation::Flat;
    if (row.traits.has(Trait::Patch)) qualifiers.auxiliary = Auxiliary::Patch;
    essl_symbol* symbol = _essl_symbol_new_qualified_variable(compilation_.arena, row.name, type, qualifiers);
    symbol->address_space = row.space;
    symbol->builtin_id = row.id;
    symbol->extension = extension;
    return compilation_.add_global(symbol);
  }

  // With the extension off nothing is declared. With it on, the same extension is recorded on the
  // symbol, so the test and the record cannot disagree.
  void _essl_declare_gated_builtin_variable(Extension extension, const Variable& row) {
    if (language_._essl_extension_enabled(extension)) _essl_declare_builtin_variable(row, extension);
  }

  // For values that are read with `in` storage. Rows that need an empty storage or the Flat trait
  // are written out instead.
  static Variable system_value(Id id, const essl_type* type, Precision precision = High) {
    return {id, type, precision, Special, Storage::In, Trait::ReadOnly};
  }
  // Takes the row by value, so the caller's row keeps its name; declare_bounding_box relies on
  // this to name one row twice.
  static Variable named(std::string_view name, Variable row) {
    row.name = name;
    return row;
  }

  // Precision is High for each member. Block members pass their storage, while members of a plain
  // struct leave it empty.
  static essl_member member(std::string_view name, const essl_type* type, Id id = Id::None,
                            Flags<Storage> storage = {}) {
    return {.type = type, .name = name, .qualifiers = {.storage = storage, .precision = High}, .builtin_id = id};
  }

  // The members are copied into the arena because callers pass arrays local to their own function.
  // The result is not const, so that a caller can still fill in the block fields.
  essl_type* record(TypeKind kind, std::string_view name, std::span<const essl_member> members) {
    essl_type* type =
        types_._essl_type_copy({.kind = kind, .name = name, .members = compilation_.arena.copy_array(members)});
    // The type is its own definition, which can be set only once the copy has an address.
    type->definition = type;
    return type;
  }

  // gl_in or gl_out, whose length is left open when `length` is 0.
  void _essl_declare_per_vertex_block(Storage storage, uint32_t length, Extension extension) {
    bool is_input = storage == Storage::In;
    // The position here has the id XfbPosition, not the Position that declare_output_block uses,
    // so code that looks for ids must tell the two apart.
    const essl_member members[] = {member("gl_Position", Store::float_type(4), Id::XfbPosition, storage)};
    essl_type* block = record(TypeKind::Block, "gl_PerVertex", members);
    block->block_kind = is_input ? BlockKind::In : BlockKind::Out;
    // The members are reached through the instance, as in gl_in[0].gl_Position, so no member
    // aliases are added.
    block->has_instance_name = true;
    // Tessellation inputs pass kMaxPatchVertices and get a fixed length. Control outputs and
    // geometry inputs pass 0, as their length depends on the layout that the shader declares.
    const essl_type* array =
        length ? types_._essl_type_new_array(block, length) : types_._essl_type_new_unresolved_array(block, nullptr);
    _essl_declare_builtin_variable({Id::PerVertex,
                                    array,
                                    High,
                                    is_input ? PerVertexInput : PerVertexOutput,
                                    storage,
                                    {},
                                    is_input ? "gl_in" : "gl_out"},
                                   extension);
  }

  // The output block without an instance name. A shader writes gl_Position directly, so each
  // member also needs an alias.
  void declare_output_block(AddressSpace space, Extension extension) {
    // gl_PointSize must stay first, since the subspan below drops it by skipping one element. A
    // vertex shader starts at 0 and gets both members; a geometry or evaluation shader starts at 1
    // and gets gl_Position alone.
    const essl_member members[] = {member("gl_PointSize", Store::float_type(), Id::PointSize, Storage::Out),
                                   member("gl_Position", Store::float_type(4), Id::Position, Storage::Out)};
    bool has_point_size = compilation_.is_stage(ShaderKind::Vertex);
    essl_type* type = record(TypeKind::Block, "gl_PerVertex", std::span(members).subspan(has_point_size ? 0 : 1));
    type->block_kind = BlockKind::Out;
    essl_symbol* block = _essl_declare_builtin_variable({Id::PerVertex, type, High, space, Storage::Out}, extension);
    for (uint32_t index = 0; index < type->part_count(); ++index) compilation_.add_member_alias(block, index);
  }

  // gl_Position comes either from the block or as a variable of its own, never both, so the name
  // is declared once.
  void _essl_declare_vertex_builtins() {
    if (language_._essl_extension_enabled(Extension::IoBlocks)) {
      declare_output_block(VertexOutput, Extension::IoBlocks);
    } else {
      _essl_declare_builtin_variable({Id::Position, Store::float_type(4), High, VertexOutput, Storage::Out});
      _essl_declare_builtin_variable(
          {Id::PointSize, Store::float_type(), language_.is_es100() ? Medium : High, VertexOutput, Storage::Out});
    }
    if (!language_.is_es100()) _essl_declare_vertex_builtins_300();
  }

  void _essl_declare_vertex_builtins_300() {
    _essl_declare_builtin_variable({Id::VertexId, Store::int_type(), High, VertexInput, Storage::Attribute});
    _essl_declare_builtin_variable({Id::InstanceId, Store::int_type(), High, VertexInput, Storage::Attribute});
    // Needs both the Internal extension and a target with layered rendering; either one alone
    // declares nothing.
    if (language_._essl_extension_enabled(Extension::Internal) && has_layered_rendering()) {
      _essl_declare_builtin_variable(
          {Id::PositionFifoAttributes, Store::uint_type(4), High, VertexOutput, Storage::Attribute});
    }
  }

  void _essl_declare_fragment_builtins_100() {
    const essl_type* vec4 = Store::float_type(4);
    // No storage is given, as version 1.00 has no `out` variables; the address space alone marks
    // it as an output.
    _essl_declare_builtin_variable({Id::FragColor, vec4, Medium, FragmentOutput});
    declare_fragment_inputs();
    _essl_declare_builtin_variable(
        {Id::FragData, types_._essl_type_new_array(vec4, kMaxDrawBuffers), High, FragmentOutput});
    _essl_declare_extension_variables();
  }

  // Shared by 1.00 and the later versions.
  void declare_fragment_inputs() {
    _essl_declare_builtin_variable(system_value(Id::FragCoord, Store::float_type(4)));
    // Flat because a bool cannot be interpolated.
    _essl_declare_builtin_variable(
        {Id::FrontFacing, Store::bool_type(), Low, Special, {}, Trait::ReadOnly | Trait::Flat});
    _essl_declare_builtin_variable({Id::PointCoord, Store::float_type(2), Medium, Special, {}, Trait::ReadOnly});
  }

  void _essl_declare_fragment_builtins_300() {
    declare_fragment_inputs();
    _essl_declare_builtin_variable({Id::FragDepth, Store::float_type(), High, FragmentOutput, Storage::Out});
    _essl_declare_extension_variables();
    // Everything below needs 3.10. Variables meant for 3.00 as well must be declared above this
    // line.
    if (language_.version < Version::Es310) return;
    Flags<Trait> flat_input = Trait::ReadOnly | Trait::Flat;
    _essl_declare_builtin_variable({Id::HelperInvocation, Store::bool_type(), Low, Special, Storage::In, flat_input});
    _essl_declare_gated_builtin_variable(Extension::GeometryShader,
                                         {Id::PrimitiveId, Store::int_type(), High, Special, Storage::In, flat_input});
    // On a target with layered rendering the layer is a special value; elsewhere it is an ordinary
    // fragment input. The shader sees the same type and qualifiers in both cases.
    _essl_declare_gated_builtin_variable(Extension::GeometryShader,
                                         {Id::Layer, Store::int_type(), High,
                                          has_layered_rendering() ? Special : FragmentInput, Storage::In, flat_input});
  }

  // Called for 1.00 and for later versions alike, so the extension test of each row is all that
  // decides whether it appears.
  void _essl_declare_extension_variables() {
    using enum Extension;
    // Read-only through the trait alone: the storage stays empty, unlike that of system_value.
    auto input = [](Id id, const essl_type* type, Precision precision) {
      return Variable{id, type, precision, Special, {}, Trait::ReadOnly};
    };
    // One int holds the bits of 32 samples, so a single element is enough. gl_SampleMask and
    // gl_SampleMaskIn share this type.
    const essl_type* mask = types_._essl_type_new_array(Store::int_type(), 1);
    _essl_declare_gated_builtin_variable(FramebufferFetch, input(Id::LastFragColor, Store::float_type(4), Medium));
    _essl_declare_gated_builtin_variable(FramebufferFetchDepthStencil,
                                         input(Id::LastFragDepth, Store::float_type(), High));
    _essl_declare_gated_builtin_variable(FramebufferFetchDepthStencil,
                                         input(Id::LastFragStencil, Store::int_type(), Low));
    // Has no built-in id, so the name must be given here. It lies in Private space, not among the
    // fragment outputs, and stays writable.
    _essl_declare_gated_builtin_variable(SampleVariables, named("gl_SampleMask", {Id::None, mask, High, Private}));
    _essl_declare_gated_builtin_variable(SampleVariables, input(Id::SampleMaskIn, mask, High));
    _essl_declare_gated_builtin_variable(SampleVariables, input(Id::SampleId, Store::int_type(), Low));
    _essl_declare_gated_builtin_variable(SampleVariables, input(Id::SamplePosition, Store::float_type(2), Medium));
    _essl_declare_gated_builtin_variable(FramebufferWrite100,
                                         {Id::FragDepth, Store::float_type(), High, FragmentOutput});
    _essl_declare_gated_builtin_variable(FramebufferWrite100,
                                         {Id::FragStencil, Store::int_type(), High, FragmentOutput});
    _essl_declare_gated_builtin_variable(FramebufferWrite, {Id::FragStencil, Store::int_type(), High, FragmentOutput});
    _essl_declare_gated_builtin_variable(IntegerFragmentPosition, input(Id::FragPosition, Store::int_type(2), Medium));
  }

  void declare_compute() {
    for (Id id : {Id::NumWorkGroups, Id::WorkGroupId, Id::LocalInvocationId, Id::GlobalInvocationId}) {
      _essl_declare_builtin_variable(system_value(id, Store::uint_type(3)));
    }
    // Const storage, not `in`: the size is fixed by the shader's layout and can be used in
    // constant expressions.
    _essl_declare_builtin_variable(
        {Id::WorkGroupSize, Store::uint_type(3), High, Special, Storage::Const, Trait::ReadOnly});
    _essl_declare_builtin_variable(system_value(Id::LocalInvocationIndex, Store::uint_type()));
  }

  // The caller has checked that this is a tessellation stage, so a stage that is not control is
  // evaluation.
  void declare_tessellation() {
    constexpr Extension kGate = Extension::TessellationShader;
    bool is_control = compilation_.is_stage(ShaderKind::TessControl);
    _essl_declare_tess_inputs();
    if (is_control) _essl_declare_per_vertex_block(Storage::Out, 0, kGate);
    _essl_declare_tess_levels();
    if (is_control) {
      _essl_declare_builtin_variable(system_value(Id::InvocationId, Store::int_type()), kGate);
      declare_bounding_box();
    } else {
      _essl_declare_builtin_variable(named("gl_TessCoord", system_value(Id::TessCoord, Store::float_type(3))), kGate);
      declare_output_block(PerVertexOutput, kGate);
    }
  }

  void _essl_declare_tess_inputs() {
    constexpr Extension kGate = Extension::TessellationShader;
    _essl_declare_builtin_variable(system_value(Id::PatchVerticesIn, Store::int_type()), kGate);
    _essl_declare_builtin_variable(system_value(Id::PrimitiveId, Store::int_type()), kGate);
    // An input patch gets the largest length allowed; gl_PatchVerticesIn tells how many of its
    // vertices are present.
    _essl_declare_per_vertex_block(Storage::In, kMaxPatchVertices, kGate);
  }

  // Written by the control stage, read by the evaluation stage.
  void _essl_declare_tess_levels() {
    bool is_control = compilation_.is_stage(ShaderKind::TessControl);
    // Four outer and two inner levels, as float[4] and float[2]. In the control stage both are
    // PatchOutput with `out`; in the evaluation stage they are PatchInput with `in`.
    for (auto [id, levels] : {std::pair(Id::TessLevelOuter, 4), std::pair(Id::TessLevelInner, 2)}) {
      _essl_declare_builtin_variable(
          {id, types_._essl_type_new_array(Store::float_type(), levels), High, is_control ? PatchOutput : PatchInput,
           is_control ? Storage::Out : Storage::In, Trait::Patch},
          Extension::TessellationShader);
    }
  }

  void declare_bounding_box() {
    // Two vec4 corners, kept once per patch.
    Variable box = {
        Id::BoundingBox, types_._essl_type_new_array(Store::float_type(4), 2), High, PatchOutput, Storage::Out,
        Trait::Patch};
    // In 3.20 there is one core symbol, and the extension names below become further names for it,
    // so a write through any of them reaches the same variable. Before 3.20 this is null and each
    // extension gets a symbol of its own.
    essl_symbol* core = language_.version >= Version::Es320 ? _essl_declare_builtin_variable(box) : nullptr;
    for (auto [extension, name] : {std::pair(Extension::BoundingBox, "gl_BoundingBoxOES"),
                                   std::pair(Extension::BoundingBoxExt, "gl_BoundingBoxEXT")}) {
      // Any behaviour but Disable brings the name in.
      if (language_._essl_extension_behavior(extension) == essl_extension_behavior::Disable) continue;
      compilation_.global_scope._essl_scope_insert(
          name, core ? core : _essl_declare_builtin_variable(named(name, box), extension));
    }
  }

  void declare_geometry() {
    constexpr Extension kGate = Extension::GeometryShader;
    _essl_declare_builtin_variable(system_value(Id::InvocationId, Store::int_type()), kGate);
    // The incoming id needs an explicit name because this stage also has an outgoing one, which is
    // a separate variable with the id PrimitiveIdOut.
    _essl_declare_builtin_variable(named("gl_PrimitiveIDIn", system_value(Id::PrimitiveId, Store::int_type())), kGate);
    _essl_declare_builtin_variable({Id::PrimitiveIdOut, Store::int_type(), High, PerVertexOutput, Storage::Out}, kGate);
    // An output here, while the fragment stage declares the same id as a flat input.
    _essl_declare_builtin_variable({Id::Layer, Store::int_type(), High, PerVertexOutput, Storage::Out}, kGate);
    _essl_declare_per_vertex_block(Storage::In, 0, kGate);
    declare_output_block(PerVertexOutput, kGate);
  }

  void _essl_declare_common_builtins() {
    const essl_member members[] = {member("near", Store::float_type()), member("far", Store::float_type()),
                                   member("diff", Store::float_type())};
    const essl_type* parameters = record(TypeKind::Struct, "gl_DepthRangeParameters", members);
    // Puts the struct's name in scope too, so that a shader can declare variables or parameters of
    // this type.
    compilation_.global_scope._essl_scope_insert(
        parameters->name, _essl_symbol_new_type_name(compilation_.arena, parameters->name, parameters));
    // The variable has no precision of its own; each member already carries High.
    _essl_declare_builtin_variable({Id::DepthRange, parameters, None, Uniform, Storage::Uniform});
    _essl_declare_gated_builtin_variable(Extension::SampleVariables, {Id::NumSamples, Store::int_type(), Low, Uniform,
                                                                      Storage::Uniform, Trait::ReadOnly});

    // All that follows belongs to Multiview2. Common variables that do not depend on it must go
    // above this return.
    if (!language_._essl_extension_enabled(Extension::Multiview2)) return;
    // An extra view id in the form of a fragment input, for stages other than vertex and only
    // without gfx_hal. gl_ViewID_OVR below is declared either way.
    if (!compilation_.is_stage(ShaderKind::Vertex) && !language_.options->gfx_hal) {
      _essl_declare_builtin_variable(
          {Id::ViewIdUniform, Store::uint_type(), Medium, FragmentInput, Storage::In, Trait::ReadOnly});
    }
    _essl_declare_builtin_variable(named("gl_ViewID_OVR", system_value(Id::ViewId, Store::uint_type(), Medium)));
  }

  // Asks about the target, not the shader, so the same source can get different variables or
  // address spaces on different targets.
  bool has_layered_rendering() const { return cmpbep_target_has_layered_rendering(language_.target()); }

  // These are references, so the compilation must outlive the declarer, and every symbol added is
  // visible to the caller at once.
  Compilation& compilation_;
  const essl_language_context& language_;
  essl_type_store& types_;
};

}  // namespace

// The declarer lives only for this call. Call it once for each compilation, after the version,
// stage and extensions are settled, since these decide what is declared.
void _essl_declare_builtins(Compilation& compilation) { BuiltinDeclarer(compilation)._essl_declare_builtins(); }

}  // namespace quor::essl

// An entry function runs the initialisers of globals, calls main, and then moves what the shader produced into the real
// outputs, so that each of those is written once and last:
//
//   out vec4 color;                     vec4 color;  out vec4 color';
//   void main() { color = ...; }   =>   void __start() { main(); color' = color; }

#include "compiler/shader/essl/rewrites/rewrites.h"

namespace quor::essl {
namespace {

using enum AddressSpace;
using Id = BuiltinId;

// Splits the stage's inputs and outputs into working storage and real interface variables, then
// wraps main in an entry function that copies between them. While it walks the globals it collects
// statements in two lists, before_main_ and after_main_. _essl_make_entry_function reads both
// lists as they stand, so whatever belongs in an entry must be collected before that entry is
// made. Where a variable is split, the shader's own symbol becomes the working copy, so the tree
// needs no new references, and a twin keeps the address space and the builtin id. The results are
// left in the translation unit.
class EntryBuilder {
 public:
  EntryBuilder(Compilation& compilation, essl_symbol* main)
      : compilation_(compilation),
        unit_(compilation.unit),
        arena_(compilation.arena),
        types_(compilation.types),
        main_(main) {}

  // A stage without a case of its own, such as compute, moves nothing: its entry just runs the
  // initialisers and main.
  void build(const FragmentOutputs& outputs) {
    declare_stage_builtins();
    switch (compilation_.language.stage) {
      case ShaderKind::Vertex:
        if (!compilation_.language._essl_extension_enabled(Extension::Multiview2)) _essl_declare_xfb_outputs();
        // The transform feedback outputs declared above are in VertexOutput too, so the split has
        // to recognise them by id and leave them alone.
        _essl_entry_split_outputs(VertexOutput);
        break;
      case ShaderKind::TessEvaluation:
        _essl_declare_xfb_outputs();
        _essl_entry_split_outputs(PerVertexOutput);
        break;
      case ShaderKind::TessControl: split_patch_outputs(); break;
      // Returns at once because this stage makes two entries of its own; falling through would
      // overwrite entries[0].
      case ShaderKind::Geometry: return build_geometry();
      case ShaderKind::Fragment:
        prepare_fragment_inputs();
        gather_fragment_outputs(outputs);
        _essl_entry_frag_depth_stencil();
        break;
      default: break;
    }
    // gather_fragment_outputs sets entry_kind, so the name can be chosen only after the switch.
    bool multiple_targets = unit_.entry_kind == essl_translation_unit::EntryKind::MultipleTargets;
    unit_.entries[0] = _essl_make_entry_function(multiple_targets ? "__startMRT" : "__start");
  }

 private:
  essl_symbol* declare_internal(std::string_view name, const essl_type* type, AddressSpace space, Id id,
                                bool used = true) {
    // A 32-bit type gets high precision and everything else medium, so the qualifier agrees with
    // the width of the type.
    Precision precision = type->precision == PrecisionClass::Bits32 ? Precision::High : Precision::Medium;
    essl_symbol* variable = _essl_symbol_new_qualified_variable(compilation_.arena, name, type,
                                                                {.storage = Storage::In, .precision = precision});
    variable->address_space = space;
    variable->builtin_id = id;
    variable->used = used;
    return compilation_.add_global(variable);
  }

  // The inputs that the lowering of each stage reads.
  void declare_stage_builtins() {
    auto primitive_id = [&](AddressSpace space) {
      return declare_internal("gl_quor_PrimitiveID", types_.int_type(), space, Id::PrimitiveId);
    };
    if (compilation_.is_stage(ShaderKind::TessEvaluation)) {
      primitive_id(PerVertexInput);
      // Follows the use of gl_TessCoord, which has to be among the globals of this stage because
      // the result of the lookup is read directly.
      declare_internal("gl_quor_TessCoord",
                       types_._essl_type_store_get_basic(TypeKind::Int, 2, PrecisionClass::Bits16, true),
                       PerVertexInput, Id::TessCoord, compilation_.find_global("gl_TessCoord")->used);
    } else if (compilation_.is_stage(ShaderKind::TessControl)) {
      declare_internal("gl_quor_IndexBuffer", types_.uint_type(), PatchInput, Id::IndexBuffer);
    } else if (compilation_.is_stage(ShaderKind::Geometry)) {
      // The value of the enum is a count of vertices and goes to uint_type as its argument: 2 for
      // Lines, 4 for LinesAdjacency. TrianglesAdjacency would pass 6, so it is treated as
      // Triangles and passes 3.
      InputPrimitive primitive = unit_.layout.input_primitive;
      if (primitive == InputPrimitive::TrianglesAdjacency) primitive = InputPrimitive::Triangles;
      declare_internal("gl_quor_IndexBufferInGeometry", types_.uint_type(static_cast<unsigned>(primitive)),
                       PerVertexInput, Id::IndexBuffer);
      primitive_id(PerVertexInput);
    } else if (compilation_.is_stage(ShaderKind::Fragment) &&
               compilation_.language._essl_extension_enabled(Extension::GeometryShader)) {
      primitive_id(FragmentInput);
    }
  }

  // Transform feedback captures the position and the point size before the stage has adjusted them.
  void _essl_declare_xfb_outputs() {
    for (auto [name, id] : {std::pair("gl_Position", Id::XfbPosition), std::pair("gl_PointSize", Id::XfbPointSize)}) {
      const essl_symbol* original = compilation_.find_global(name);
      if (!original) continue;
      // A built-in that is a member of a block takes its type from the block, at its member index.
      const essl_type* type = original->block ? original->block->type->part(original->member_index) : original->type;
      // The qualifiers of the original replace the input storage that declare_internal gives to
      // whatever it declares.
      declare_internal(builtin_name(id), type, VertexOutput, id, original->used)->qualifiers = original->qualifiers;
    }
  }

  // Returns a twin that takes over the variable's place in the interface.
  essl_symbol* move_to(AddressSpace space, essl_symbol* variable) {
    // The copy must be made before the two assignments below, since it is how the twin keeps the
    // old address space and id. Existing references in the shader still point at `variable` and so
    // reach the working storage.
    essl_symbol* twin = compilation_.arena.make<essl_symbol>(*variable);
    unit_.globals.push_back(twin);
    variable->address_space = space;
    variable->builtin_id = Id::None;
    return twin;
  }

  // Builds `to = from`, typed as the target. Each call makes new reference nodes, so copies never
  // share them.
  essl_node* copy(essl_symbol* to, essl_symbol* from) {
    essl_node* target = _essl_node_new_variable_ref(arena_, to);
    return with_type(_essl_node_new_assign(arena_, target, Op::None, _essl_node_new_variable_ref(arena_, from)),
                     to->type);
  }

  // Returns a separate list because callers use move_to inside their loops. That appends twins to
  // unit_.globals, and a twin stays in the space being searched, so a loop over the globals
  // themselves would meet it and split it again.
  std::vector<essl_symbol*> globals_in(AddressSpace space) const {
    std::vector<essl_symbol*> found;
    for (essl_symbol* variable : unit_.globals) {
      if (variable->address_space == space) found.push_back(variable);
    }
    return found;
  }

  // Unused outputs are not split and get no store in the epilogue. working_space is where the
  // shader's own symbol ends up: private to the invocation unless the caller asks for shared
  // memory.
  void _essl_entry_split_outputs(AddressSpace space, AddressSpace working_space = Private) {
    for (essl_symbol* output : globals_in(space)) {
      // Read before move_to, which resets the id of the symbol it is given; the tests below need
      // the old one.
      Id id = output->builtin_id;
      if (!output->used || id == Id::XfbPosition || id == Id::XfbPointSize) continue;
      essl_symbol* real = move_to(working_space, output);
      // The lowering of geometry shaders stores these two for each primitive.
      if (id != Id::Layer && id != Id::PrimitiveIdOut) after_main_.push_back(copy(real, output));
    }
  }

  // Invocations share the patch outputs through shared memory; the first writes them out when all are done.
  void split_patch_outputs() {
    // With a single output vertex there is a single invocation, so private copies are enough and
    // no barrier is needed. An absent vertex count does not compare equal to 1 and takes the path
    // below.
    if (unit_.layout.vertices == 1u) {
      _essl_entry_split_outputs(PerVertexOutput);
      return _essl_entry_split_outputs(PatchOutput);
    }
    _essl_entry_split_outputs(PatchOutput, Shared);
    // Without a used patch output there is nothing to wait for, so the barrier is left out too.
    if (after_main_.empty()) return;
    // The stores are wrapped before after_main_ is replaced. The new epilogue reads: barrier(); if
    // (gl_InvocationID == 0) { stores }. Without the barrier, the first invocation could copy out
    // a value that another has yet to write.
    essl_node* stores = block_of(after_main_);
    essl_symbol* invocation = compilation_.find_global("gl_InvocationID");
    // The epilogue reads the id even if the shader never does.
    invocation->used = true;
    essl_node* is_first = with_type(_essl_node_new_binary(arena_, _essl_node_new_variable_ref(arena_, invocation),
                                                          Op::Equal, new_int_constant(arena_, 0)),
                                    types_.bool_type());
    after_main_ = {
        with_type(_essl_node_new_builtin_call(arena_, Op::Barrier, {}), types_._essl_type_basic(TypeKind::Void)),
        _essl_node_new_if(arena_, is_first, stores, nullptr)};
  }

  // The order of steps is what keeps the output stores out of the entries. Both are made while
  // after_main_ is still empty; the split then fills it, and the stores become the body of a
  // separate function, recorded as store_vertex. The bodies already built see the split as well,
  // because it changes the symbols in place.
  void build_geometry() {
    _essl_declare_xfb_outputs();
    // The call graph walk starts from entries[0] alone and appends entries[1] afterwards. That
    // works because both call the same main.
    unit_.entries = {_essl_make_entry_function("__start_geometry_count"),
                     _essl_make_entry_function("__start_geometry_output")};
    _essl_entry_split_outputs(PerVertexOutput);
    unit_.store_vertex = make_function("__global_to_attribute", block_of(after_main_));
  }

  void prepare_fragment_inputs() {
    for (essl_symbol* variable : globals_in(Special)) {
      Id id = variable->builtin_id;
      // These are costly to read, or must be read before anything else happens.
      if ((id >= Id::LastFragColor && id <= Id::LastFragStencil) || id == Id::SampleMaskIn) {
        // The copy runs the other way from that of an output: the twin stays in Special and is
        // read once, and the shader then reads the private variable. These loads come ahead of the
        // initialisers of globals as well.
        if (variable->used) before_main_.push_back(copy(variable, move_to(Private, variable)));
      } else if (id == Id::FrontFacing || id == Id::PointCoord || id == Id::FragCoord) {
        // These become ordinary inputs and therefore need an interpolation. The facing is one
        // value for a whole primitive, hence flat.
        variable->address_space = FragmentInput;
        variable->qualifiers.interpolation = id == Id::FrontFacing ? Interpolation::Flat : Interpolation::Smooth;
      }
    }
  }

  // A fragment output becomes private under its own name; the epilogue writes its value.
  essl_node* _essl_entry_inline_output(essl_symbol* output) {
    // Null in gives null out, so callers can pass the result of used_global without a test of
    // their own.
    if (!output) return nullptr;
    // Unlike move_to, this makes no twin and keeps the builtin id. The reference returned is what
    // the unit records as the value to write.
    output->address_space = Private;
    return _essl_node_new_variable_ref(arena_, output);
  }

  // Treats a global that the shader never uses as absent.
  essl_symbol* used_global(std::string_view name) const {
    essl_symbol* variable = compilation_.find_global(name);
    return variable && variable->used ? variable : nullptr;
  }

  void gather_fragment_outputs(const FragmentOutputs& outputs) {
    using EntryKind = essl_translation_unit::EntryKind;
    if (compilation_.language.is_es100()) {
      // Both built-ins may be used, but render target 0 takes one value. gl_FragColor gets it
      // first, and gl_FragData[0] replaces it only if it is written. If gl_FragData is the only
      // one used, it gets the target even when it is never written.
      essl_symbol* data = used_global("gl_FragData");
      essl_symbol* color = used_global("gl_FragColor");
      if (color) unit_.color_outputs[0] = _essl_entry_inline_output(color);
      if (data) _essl_entry_inline_output(data);
      if (data && (!color || data->written))
        unit_.color_outputs[0] = new_part(arena_, _essl_node_new_variable_ref(arena_, data), 0);
    } else if (outputs[0] && outputs[0]->is_block()) {
      unit_.entry_kind = EntryKind::OutputBlocks;
      gather_local_storage(outputs[0]);
    } else {
      unit_.entry_kind = EntryKind::MultipleTargets;
      for (uint32_t location = 0; location < outputs.size(); ++location) {
        essl_symbol* output = outputs[location];
        // An inout output gets no entry in color_outputs.
        if (!output || output->has_storage(Storage::InOut)) continue;
        essl_node* value = _essl_entry_inline_output(output);
        // An array appears once for each location that it covers. With a location of 1, the array
        // supplies element 0 to target 1 and element 1 to target 2. The subtraction needs the
        // array to have a location.
        unit_.color_outputs[location] =
            output->type->is_array() ? new_part(arena_, value, location - *output->qualifiers.location) : value;
      }
    }
    // Those that no render target takes are plain variables.
    for (essl_symbol* output : globals_in(FragmentOutput)) {
      // The list is taken after the branches above, so it holds just what they have not made
      // private. Built-ins and blocks stay in place.
      if (output->used && output->builtin_id == Id::None && !output->is_block()) _essl_entry_inline_output(output);
    }
  }

  // Depth and stencil are handed to the stage's lowering apart from the colours.
  void _essl_entry_frag_depth_stencil() {
    essl_symbol* depth = used_global("gl_FragDepth");
    essl_symbol* stencil = used_global("gl_FragStencil");
    essl_symbol* sample_mask = used_global("gl_SampleMask");
    unit_.depth_output = _essl_entry_inline_output(depth);
    unit_.stencil_output = _essl_entry_inline_output(stencil);
    // Use and writing are recorded apart: a depth that is read but never written still becomes
    // private and gives depth_output a value, but does not count as a depth write. For the sample
    // mask, only the fact that it was written is kept.
    unit_.buffer_usage.depth_write = depth && depth->written;
    unit_.buffer_usage.stencil_write = stencil && stencil->written;
    unit_.coverage_modified = sample_mask && sample_mask->written;
  }

  // Each word of the block is an output. Those that the shader leaves alone keep what the tile buffer held.
  void gather_local_storage(essl_symbol* block) {
    if (block->has_storage(Storage::PixelLocal)) {
      // move_to makes the block private and the twin is then put in Special, where it stands for
      // the stored contents. Loading it before main gives the words that main skips their old
      // values.
      essl_symbol* stored = move_to(Private, block);
      stored->address_space = Special;
      before_main_.push_back(copy(block, stored));
    }
    unit_.buffer_usage.local_storage_write = true;
    // Slots are handed out in order of declaration, one per scalar or vector. A block of uint a
    // and uint b[2] fills slots 0, 1 and 2 with a, b[0] and b[1]. The block must not have more of
    // these than color_outputs has slots, since the iterator is not checked.
    auto next = unit_.color_outputs.begin();
    auto gather_words = [&](essl_node* value, auto& recurse) -> void {
      if (!value->type->is_aggregate()) *next++ = value;
      for (uint32_t index = 0; index < value->type->part_count(); ++index)
        recurse(new_part(arena_, value, index), recurse);
    };
    gather_words(_essl_entry_inline_output(block), gather_words);
  }

  essl_node* block_of(std::span<essl_node* const> statements) {
    essl_node* block = _essl_node_new_block(arena_);
    block->children.assign(arena_, statements);
    return block;
  }

  // The function is not added to unit_.functions here; _essl_find_static_recursion does that for
  // the entries and store_vertex.
  essl_symbol* make_function(std::string_view name, essl_node* body) {
    essl_symbol* function =
        _essl_symbol_new_function(compilation_.arena, name, types_._essl_type_basic(TypeKind::Void), {}, 0);
    function->body = body;
    return function;
  }

  // A value built part by part down to scalars, each of them undefined.
  essl_node* _essl_undefined_value(const essl_type* type) {
    // The recursion ends at scalars: a vec3[2] becomes a constructor of two vec3 constructors,
    // with six undefined scalars in all.
    if (type->is_scalar()) return _essl_node_new_undefined(arena_, type);
    essl_node* value = with_type(_essl_node_new_constructor(arena_), type);
    if (type->is_aggregate()) {
      for (uint32_t index = 0; index < type->part_count(); ++index)
        _essl_node_append_child(arena_, value, _essl_undefined_value(type->part(index)));
    } else {
      const essl_type* scalar = essl_type_store::_essl_type_with_vector_size(type, 1);
      for (unsigned lane = 0; lane < type->vector_size; ++lane)
        _essl_node_append_child(arena_, value, _essl_node_new_undefined(arena_, scalar));
    }
    return value;
  }

  // A vertex output array or block that the shader writes only in part is still a whole value when it is copied out.
  // A built-in is left alone, also when the shader declares it again: splitting has taken the id from the part that
  // the shader sees, but not the mark of the redeclaration.
  bool starts_undefined(const essl_node* declaration) const {
    const essl_symbol* variable = declaration->symbol;
    return compilation_.is_stage(ShaderKind::Vertex) && !declaration->child(0) &&
           variable->has_storage({Storage::Out, Storage::Varying}) && variable->builtin_id == Id::None &&
           !variable->redeclared && (variable->type->is_array() || variable->is_block());
  }

  // Follows the order of declaration, so that an initialiser can read the globals set before it.
  void _essl_entry_prologue(std::vector<essl_node*>& statements) {
    for (const essl_node* declaration : unit_.root->children) {
      if (!declaration->is(NodeKind::Declaration)) continue;
      essl_symbol* variable = declaration->symbol;
      essl_node* value = nullptr;
      if (declaration->child(0)) {
        // Such a constant has no storage to initialise.
        if (variable->has_storage(Storage::Const) && !variable->needs_storage) continue;
        // Each entry needs its own copy of the initialiser. A geometry shader has two entries, and
        // the tree lowering rewrites nodes in place and expects no node to be shared.
        value = _essl_node_clone_tree(arena_, declaration->child(0));
      } else if (starts_undefined(declaration)) {
        value = _essl_undefined_value(variable->type);
      } else {
        continue;
      }
      essl_node* target = _essl_node_new_variable_ref(arena_, variable);
      statements.push_back(with_type(_essl_node_new_assign(arena_, target, Op::None, value), variable->type));
    }
  }

  essl_symbol* _essl_make_entry_function(std::string_view name) {
    // Works on a copy of the list, in the order loads, initialisers, main, stores. The
    // initialisers must precede main, which may read the globals, and the stores must follow it to
    // see the final values.
    std::vector<essl_node*> statements = before_main_;
    _essl_entry_prologue(statements);
    essl_node* call = with_type(_essl_node_new_call(arena_, main_), main_->type);
    statements.push_back(call);
    statements.insert(statements.end(), after_main_.begin(), after_main_.end());

    essl_symbol* entry = make_function(name, block_of(statements));
    entry->is_entry = true;
    // The call is already in the body, and its arguments are appended to that same node.
    _essl_entry_forward_main_params(*entry, call);
    return entry;
  }

  // The entry takes the parameters of main, under the same names, and passes them on.
  void _essl_entry_forward_main_params(essl_symbol& entry, essl_node* call) {
    entry.parameters = compilation_.arena.copy_array<essl_member>(main_->parameters);
    for (essl_member& parameter : entry.parameters) {
      // Each entry gets its own parameter symbols, so it never refers to those of main. The
      // arguments follow the order of the parameters.
      parameter.symbol = compilation_.arena.make<essl_symbol>(*parameter.symbol);
      _essl_node_append_child(arena_, call, _essl_node_new_variable_ref(arena_, parameter.symbol));
    }
  }

  Compilation& compilation_;
  essl_translation_unit& unit_;
  essl_mempool& arena_;
  essl_type_store& types_;
  essl_symbol* main_;
  std::vector<essl_node*> before_main_;
  std::vector<essl_node*> after_main_;
};

}  // namespace

// Has to run before _essl_find_static_recursion, which starts its walk at entries[0].
void _essl_build_entry_functions(Compilation& compilation, essl_symbol* main, const FragmentOutputs& outputs) {
  EntryBuilder(compilation, main).build(outputs);
}

}  // namespace quor::essl

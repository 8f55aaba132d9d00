// What later stages learn about a shader besides its code: its symbols and the attributes of its module.

#include <string>

#include "compiler/shader/irgen/private/translator.h"
#include "compiler/shader/lowering/geometry.h"
#include "cutils/bits.h"

namespace quor::irgen {
namespace {

namespace key = lir::key;

// Outputs or constants that left no trace need no storage. Nor do system values, but the program lists those that it
// reads.
bool has_symbol(const essl_symbol& variable) {
  // Tested first, so an output of the fragment shader gets no symbol even if it is used.
  if (variable.address_space == AddressSpace::FragmentOutput) return false;
  if (variable.address_space == AddressSpace::Special) {
    // A system value needs all three: a use, a known builtin and no constant storage.
    return variable.used && variable.builtin_id != BuiltinId::None && !variable.has_storage(Storage::Const);
  }
  return !variable.has_storage(Storage::Const) || variable.needs_storage;
}

// The SPIR-V option takes precedence over the version. Versions without a case of their own get
// the description of 3.20.
std::string_view language_description(const cmpbep_context& context, Version version) {
  if (context.options.essl_on_spirv) return "VERSION_SPIRV";
  switch (version) {
    case Version::Es100: return "VERSION_100";
    case Version::Es300: return "VERSION_300_ES";
    case Version::Es310: return "VERSION_310_ES";
    default: return "VERSION_320_ES";
  }
}

// The position in the list is the output's number, so an empty place is written as a dot: a, none,
// b gives "a$.$b". An output that is only part of a variable is listed under the variable's name.
std::string output_names(const essl_translation_unit& unit) {
  std::string names;
  for (const essl_node* output : unit.color_outputs) {
    if (!names.empty()) names += '$';
    names += output ? _essl_node_find_root_symbol(*output)->name : ".";
  }
  return names;
}

}  // namespace

lir::Space lir_space_of(const essl_symbol& variable) {
  using enum AddressSpace;
  switch (variable.address_space) {
    // A variable in the Private address space with uniform storage belongs with the uniforms.
    case Private: return variable.has_storage(Storage::Uniform) ? lir::Space::Uniform : lir::Space::Private;
    case Shared: return lir::Space::Shared;
    case Uniform: return lir::Space::Uniform;
    // buffer_index refers to the same symbol through a pointer into Space::Buffer when it wants
    // the number of the block.
    case Buffer: return lir::Space::Global;
    case Sampler: return lir::Space::Sampler;
    case Image: return lir::Space::Image;
    case PerVertexInput:
    case PatchInput:
    case VertexInput:
    case FragmentOutput: return lir::Space::Attribute;
    case Special: return lir::Space::Generic;
    // Takes the varyings between stages, among them FragmentInput and PatchOutput.
    default: return lir::Space::Varying;
  }
}

// Enters the variable in symbols_, where the translation of places looks it up with at(). It must
// therefore run before any code that names the buffer; a variable turned away by has_symbol has no
// entry.
void essl_lir_translator::declare_global(const essl_symbol& variable) {
  if (!has_symbol(variable)) return;
  const essl_qualifier_set& qualifiers = variable.qualifiers;
  // For a per-vertex array the symbol has the type and size of a single vertex, to match
  // select_element, which keeps the vertex index out of the offset.
  const essl_type& type = variable.is_per_vertex_array(context_.kind()) ? *variable.type->element : *variable.type;
  // An array of blocks or counters is classed by its innermost element.
  const essl_type& base = type.without_arrays();
  LayoutRules rules = LayoutRules::of(variable);
  lir::Symbol* symbol = symbols_[&variable] = cmpbe_symbol_new(
      context_, variable.name, lir_space_of(variable), _essl_type_size(type, rules), _essl_type_alignment(type, rules));
  symbol->builtin = variable.builtin_id;
  // Atomic counters are described with their declared offset, or 0 without one, instead of through
  // the layout rules.
  symbol->type = context_.arena.make<cmpbe_chunk_TYPE>(
      base.is(TypeKind::AtomicUint) ? cmpbep_type_desc_plain(context_.arena, type, qualifiers.offset.value_or(0))
                                    : cmpbep_type_desc_from_essl(context_.arena, type, rules, qualifiers));

  cmpbep_metadata& metadata = symbol->metadata;
  if (!context_.options.essl_on_spirv) {
    cmpbep_metadata_set_bool(metadata, key::kDisallowRmu, base.is(TypeKind::Block));
    cmpbep_metadata_set_bool(metadata, key::kSymRestrict, qualifiers.memory.has(TypeQualifier::Restrict));
  }
  // The code addresses a counter by its binding and offset, without naming its symbol.
  cmpbep_metadata_set_bool(
      metadata, key::kKeepSymbol,
      variable.address_space == AddressSpace::Sampler || (variable.used && base.is(TypeKind::AtomicUint)));
  cmpbep_metadata_set_bool(
      metadata, key::kPerPatch,
      variable.address_space == AddressSpace::PatchInput || variable.address_space == AddressSpace::PatchOutput);
  cmpbep_metadata_set_bool(metadata, key::kIsInvariant, qualifiers.invariant);
  cmpbep_metadata_set_bool(metadata, key::kIsUsed, variable.used);
  // Zero is a valid location and a valid binding, so an absent one needs a marker of its own.
  cmpbep_metadata_set_int(metadata, key::kLocation, qualifiers.location.value_or(key::kNoLocation));
  cmpbep_metadata_set_int(metadata, key::kBinding, qualifiers.binding.value_or(key::kNoLocation));
  // An image without a binding gets address 0 here, while the metadata above still records that
  // none was given.
  if (variable.address_space == AddressSpace::Image) symbol->address = qualifiers.binding.value_or(0);
  // A block with an instance name has two names: the block's goes into the metadata, and the
  // symbol's own goes into the innermost type description.
  if (base.has_instance_name) {
    cmpbep_metadata_set_string(metadata, key::kIsNamedName, base.name);
    symbol->type->innermost().tpib->instance_name =
        context_.arena.make<cmpbe_chunk_STRI>(cmpbe_chunk_STRI::of(symbol->name));
  }
}

// Before the bodies are translated.
void essl_lir_translator::describe_stage() {
  // Attributes that depend on the stage come first, then those common to all stages.
  cmpbep_metadata& metadata = context_.metadata();
  const essl_stage_layout& layout = unit_.layout;
  switch (context_.kind()) {
    case ShaderKind::Vertex: cmpbep_metadata_set_int(metadata, key::kNumViews, layout.num_views.value_or(0)); break;
    case ShaderKind::Compute:
      // Writes nothing if the shader declares no local size. Otherwise axes left out count as 1,
      // so a size of 8 for x alone gives 8, 1, 1.
      for (size_t axis = 0; axis < layout.local_size.size() && layout.has_local_size(); ++axis) {
        cmpbep_metadata_set_int(metadata, key::kWorkgroupSize[axis], layout.local_size[axis].value_or(1));
      }
      break;
    // The vertex count is read without a test, so it must be set by now; the same holds for the
    // invocations and max_vertices of a geometry shader.
    case ShaderKind::TessControl: cmpbep_metadata_set_int(metadata, key::kTessNVertices, *layout.vertices); break;
    case ShaderKind::TessEvaluation:
      cmpbep_metadata_set_int(metadata, key::kTessPrimitiveMode, to_underlying(layout.tess_primitive));
      cmpbep_metadata_set_int(metadata, key::kTessVertexSpacing, to_underlying(layout.vertex_spacing));
      cmpbep_metadata_set_int(metadata, key::kTessOrdering, to_underlying(layout.ordering));
      cmpbep_metadata_set_bool(metadata, key::kTessPointMode, layout.point_mode);
      break;
    case ShaderKind::Geometry:
      // Layered rendering is recorded only when the shader writes the layer; declaring or reading
      // it is not enough. The written flags must therefore be final before this runs.
      for (const essl_symbol* variable : unit_.globals) {
        if (variable->builtin_id == BuiltinId::Layer && variable->written)
          cmpbep_metadata_set_bool(metadata, key::kGeomLayeredRendering);
      }
      cmpbep_metadata_set_int(metadata, key::kGeomOutPrimitiveMode, to_underlying(layout.output_primitive));
      cmpbep_metadata_set_int(metadata, key::kGeomInvocations, *layout.invocations);
      cmpbep_metadata_set_int(metadata, key::kGeomInPrimitiveMode, to_underlying(layout.input_primitive));
      cmpbep_metadata_set_int(metadata, key::kGeomMaxVertices, *layout.max_vertices);
      // Called once all the geometry attributes above are in the metadata.
      cmpbep_geom_lower(context_);
      break;
    default: break;
  }
  const Pragmas& pragmas = unit_.language.pragmas;
  cmpbep_metadata_set_bool(metadata, key::kPerSampleShading, unit_.per_sample_shading);
  cmpbep_metadata_set_bool(metadata, key::kCoverageModified, unit_.coverage_modified);
  cmpbep_metadata_set_bool(metadata, key::kAtestWaitOn67, pragmas.atest_wait_on_6_7);
  cmpbep_metadata_set_bool(metadata, key::kUseInputStructuredBuffer, pragmas.use_input_structured_buffer);
  cmpbep_metadata_set_bool(metadata, key::kUseOutputStructuredBuffer, pragmas.use_output_structured_buffer);
}

// After the bodies, which tell what the shader reads of the tile buffer.
void essl_lir_translator::describe_results() {
  cmpbep_metadata& metadata = context_.metadata();
  // These flags must be complete here, because they are copied now and later changes to the unit
  // would not reach the module.
  const auto& usage = unit_.buffer_usage;
  cmpbep_metadata_set_bool(metadata, key::kHasJump, unit_.language._essl_extension_enabled(Extension::Jump));
  cmpbep_metadata_set_bool(metadata, key::kColorRead, usage.color_read);
  cmpbep_metadata_set_bool(metadata, key::kDepthRead, usage.depth_read);
  cmpbep_metadata_set_bool(metadata, key::kDepthWrite, usage.depth_write);
  cmpbep_metadata_set_bool(metadata, key::kStencilRead, usage.stencil_read);
  cmpbep_metadata_set_bool(metadata, key::kStencilWrite, usage.stencil_write);
  cmpbep_metadata_set_bool(metadata, key::kLocalStorageRead, usage.local_storage_read);
  cmpbep_metadata_set_bool(metadata, key::kLocalStorageWrite, usage.local_storage_write);
  cmpbep_metadata_set_bool(metadata, key::kEarlyFragmentTests, unit_.layout.early_fragment_tests);
  cmpbep_metadata_set_bool(metadata, key::kYuvOutput, unit_.yuv_output);
  // Each set bit selects one key: with bits 0 and 3 set, the entries 0 and 3 of kBlendAdvanced
  // become true.
  for (unsigned equation : set_bits(unit_.layout.blend_support))
    cmpbep_metadata_set_bool(metadata, key::kBlendAdvanced[equation]);
  cmpbep_metadata_set_int(metadata, key::kLocalStorageSize, unit_.local_storage_size);
  cmpbep_metadata_set_string(metadata, key::kLangDesc, language_description(context_, unit_.language.version));
  // Names come from the color outputs of the unit and not from symbols_, since has_symbol gives
  // fragment outputs no symbol.
  cmpbep_metadata_set_string(metadata, key::kEntryPointOutputSyms, output_names(unit_));
}

}  // namespace quor::irgen

// Fills the module's and the functions' payloads from the metadata of the LIR module.

#include "compiler/shader/to_llvm/translator.h"

using namespace llvm;

namespace quor::to_llvm {
namespace {

namespace key = lir::key;
using Language = cmpbe_chunk_VELA_lang;

// The code for each value of a metadata key, from 0 on; `fallback` for any larger value.
template <typename Code>
Code mapValue(uint64_t value, std::initializer_list<Code> codes, Code fallback) {
  // The order of the codes is the encoding of the key: with the three codes of Order, 2 gives
  // CounterClockwise and 3, past the end, gives the fallback. A negative number arrives as a huge
  // uint64_t and falls back too, so the index stays within the list.
  return value < codes.size() ? codes.begin()[value] : fallback;
}

// A string without a case of its own comes out as Essl320, a misspelt one included, so a new
// language version needs its case ahead of the default.
Language cmpbep_describe_language(const cmpbep_metadata& metadata) {
  return StringSwitch<Language>(cmpbep_metadata_get_string(metadata, key::kLangDesc))
      .Cases("", "VERSION_100", Language::Essl100)
      .Case("VERSION_300_ES", Language::Essl300)
      .Case("VERSION_310_ES", Language::Essl310)
      .Case("VERSION_SPIRV", Language::Spirv)
      .Default(Language::Essl320);
}

// Serves both tessellation stages, which read the same keys. The record is filled by position, so
// the entries must keep the order of its fields. Each list must keep the order of the metadata's
// numbers, where a spacing of 1 is Equal and 3 is FractionalOdd.
cmpbe_chunk_MTES cmpbep_fill_tess_record(const cmpbep_metadata& metadata) {
  using Mode = cmpbe_chunk_MTES_primitive_mode;
  using Spacing = cmpbe_chunk_MTES_vertex_spacing;
  using Order = cmpbe_chunk_MTES_ordering;
  return {static_cast<u32>(cmpbep_metadata_get_int(metadata, key::kTessNVertices)),
          mapValue(cmpbep_metadata_get_int(metadata, key::kTessPrimitiveMode),
                   {Mode::None, Mode::Triangles, Mode::Quads, Mode::Isolines}, Mode::None),
          mapValue(cmpbep_metadata_get_int(metadata, key::kTessVertexSpacing),
                   {Spacing::None, Spacing::Equal, Spacing::FractionalEven, Spacing::FractionalOdd}, Spacing::None),
          mapValue(cmpbep_metadata_get_int(metadata, key::kTessOrdering),
                   {Order::None, Order::Clockwise, Order::CounterClockwise}, Order::None),
          cmpbep_metadata_get_bool(metadata, key::kTessPointMode)};
}

cmpbe_chunk_GSVC cmpbep_fill_geometry_counts(LinearMemoryPool& pool, const cmpbep_metadata& metadata) {
  u16 layers = cmpbep_metadata_get_int(metadata, key::kGeometryInfoNofLayers);
  // The blob is written straight into pool memory through a byte view: 3 layers make 3 counts, 12
  // bytes. The record holds just a pointer to them, so the array has to come from the pool and not
  // from this function's stack.
  std::span indexCounts(pool.createArray<u32>(layers), layers);
  cmpbep_metadata_get_blob(metadata, key::kGeometryInfoIndexCounts, std::as_writable_bytes(indexCounts));
  return {layers, indexCounts.data(),
          static_cast<u32>(cmpbep_metadata_get_int(metadata, key::kGeometryInfoNofVertices)),
          static_cast<u32>(cmpbep_metadata_get_int(metadata, key::kGeometryInfoNofPrimitivesGenerated))};
}

cmpbe_chunk_CGEO cmpbep_describe_geometry(LinearMemoryPool& pool, const cmpbep_metadata& metadata) {
  using In = cmpbe_chunk_MGEO_input_primitive_mode;
  using Out = cmpbe_chunk_MGEO_output_primitive_mode;
  // The empty initialiser leaves gsvc null, and it stays so unless the metadata says that the
  // geometry counts are present.
  cmpbe_chunk_CGEO stage{};
  stage.mgeo = {static_cast<u16>(cmpbep_metadata_get_int(metadata, key::kGeomInvocations)),
                static_cast<u16>(cmpbep_metadata_get_int(metadata, key::kGeomMaxVertices)),
                cmpbep_metadata_get_bool(metadata, key::kGeomLayeredRendering),
                mapValue(cmpbep_metadata_get_int(metadata, key::kGeomInPrimitiveMode),
                         {In::TrianglesAdjacency, In::Points, In::Lines, In::Triangles, In::LinesAdjacency},
                         In::TrianglesAdjacency),
                mapValue(cmpbep_metadata_get_int(metadata, key::kGeomOutPrimitiveMode),
                         {Out::TriangleStrip, Out::Points, Out::LineStrip}, Out::TriangleStrip)};
  if (cmpbep_metadata_get_bool(metadata, key::kGeometryInfoIsPresent))
    stage.gsvc = pool.create(cmpbep_fill_geometry_counts(pool, metadata));
  return stage;
}

cmpbe_chunk_CCOM describeCompute(LinearMemoryPool& pool, const cmpbep_metadata& metadata) {
  cmpbe_chunk_CCOM stage{.kern = {.name = cmpbe_chunk_STRI::of("main")}};
  auto extent = [&](unsigned axis) {
    return static_cast<u32>(cmpbep_metadata_get_int(metadata, key::kWorkgroupSize[axis]));
  };
  cmpbe_chunk_KWGS size = {extent(0), extent(1), extent(2)};
  // One non-zero axis is enough for a record. With three zeros the field stays unset, which tells
  // a shader without a size from one that has it.
  if (size.x || size.y || size.z) stage.kern.workgroup_size = pool.create(size);
  return stage;
}

cmpbe_chunk_CVER describeVertex(LinearMemoryPool& pool, const cmpbep_metadata& metadata) {
  // A count of 0 gives a null pointer, not a record that holds 0.
  u8 views = cmpbep_metadata_get_int(metadata, key::kNumViews);
  return {.vmvw = views ? pool.create(cmpbe_chunk_VMVW{views}) : nullptr};
}

// The name of the output variable of each render target; empty for a target without one.
SmallVector<StringRef, kMaxRenderTargets> getOutputNames(const cmpbep_metadata& metadata) {
  // The pieces are views into the metadata's string, not copies, so whoever keeps a name for
  // longer must copy it, as cmpbep_describe_output_symbols does.
  SmallVector<StringRef, kMaxRenderTargets> names;
  StringRef(cmpbep_metadata_get_string(metadata, key::kEntryPointOutputSyms))
      .split(names, '$', /*MaxSplit=*/-1, /*KeepEmpty=*/false);
  // A piece's position is its render target, and the split drops empty pieces, so a target without
  // an output is held by a piece that starts with a dot: "a$.x$b" gives a, an empty name and b.
  // The resize adds empty names or cuts off surplus ones, so callers may index with any target
  // below kMaxRenderTargets.
  names.resize(kMaxRenderTargets);
  for (StringRef& name : names) {
    if (name.startswith(".")) name = {};
  }
  return names;
}

// Walks the render targets, records an output at the first location it covers and steps over the
// rest: an array of 3 at location 1 has a used of 3, so the walk goes on at 4. The result is null
// when no name leads to a private symbol with a type.
cmpbe_chunk_FOTV* cmpbep_describe_fragment_outputs(LinearMemoryPool& pool, cmpbep_context& context) {
  SmallVector<StringRef, kMaxRenderTargets> names = getOutputNames(context.metadata());
  cmpbe_chunk_FOTV outputs{};
  for (u16 location = 0, used; location < kMaxRenderTargets; location += used) {
    const cmpbep_symbol* symbol =
        names[location].empty() ? nullptr : cmpbep_symbol_find(context, names[location], lir::Space::Private);
    // Set before the continue, since the loop's step reads it: a location without a symbol moves
    // the walk on by one.
    used = 1;
    if (!symbol || !symbol->type) continue;
    // An array size of 0 counts as 1, as a step of 0 would hold the loop at this location for
    // ever.
    if (symbol->type->tpar) used = std::max(symbol->type->tpar->array_size, 1u);
    // A block of pixel local storage is named once for each of its words.
    while (location + used < kMaxRenderTargets && names[location + used] == names[location]) ++used;
    pool.append(outputs.outputs, outputs.nb_outputs,
                {cmpbe_chunk_STRI::of(symbol->name), *symbol->type, location, used});
  }
  return outputs.nb_outputs ? pool.create(outputs) : nullptr;
}

cmpbe_chunk_BLDM* cmpbep_describe_advanced_blend(LinearMemoryPool& pool, const cmpbep_metadata& metadata) {
  // The place of a key in kBlendAdvanced is its bit in the mask: keys 0 and 3 give 1 | 8 = 9.
  // Reordering that table changes what the record says. With no bit set there is no record.
  u32 equations = 0;
  for (unsigned bit = 0; bit < std::size(key::kBlendAdvanced); ++bit)
    equations |= cmpbep_metadata_get_bool(metadata, key::kBlendAdvanced[bit]) << bit;
  return equations ? pool.create(cmpbe_chunk_BLDM{equations}) : nullptr;
}

cmpbe_chunk_CFRA cmpbep_describe_fragment(LinearMemoryPool& pool, cmpbep_context& context, Language language) {
  const cmpbep_metadata& metadata = context.metadata();
  cmpbe_chunk_CFRA stage{};
  // SPIR-V gets no output variables here; its render targets can still be described by the scalar
  // types that cmpbep_describe_output_symbols reads.
  if (language != Language::Spirv) stage.output_vars = cmpbep_describe_fragment_outputs(pool, context);
  if (u8 bytes = cmpbep_metadata_get_int(metadata, key::kLocalStorageSize))
    stage.lcal = pool.create(cmpbe_chunk_LCAL{bytes});
  if (language != Language::Spirv && language != Language::Essl100)
    stage.bldm = cmpbep_describe_advanced_blend(pool, metadata);
  // Either option asks for the record, but the GPU must have subpass fusion too. Unlike the
  // records above, this one is made even when its values are 0.
  if ((context.options.essl_on_spirv || context.options.improved_subpass_fusion) &&
      context.has_feature(gpu::Feature::SubpassFusion)) {
    stage.spas =
        pool.create(cmpbe_chunk_SPAS{static_cast<u16>(cmpbep_metadata_get_int(metadata, key::kReadResources)),
                                     static_cast<u16>(cmpbep_metadata_get_int(metadata, key::kWrittenResources))});
  }
  return stage;
}

// Fills two lists in one walk: the symbol arrays of the module data, which hold the named targets
// without gaps, and description.renderTargets, which describeFunction reads later for each
// function of a fragment shader.
void cmpbep_describe_output_symbols(program_description_builder& description, const cmpbep_metadata& metadata,
                                    Language language) {
  constexpr char kNoOutput = 'A';  // The letters after it stand for the scalar types.
  LinearMemoryPool& pool = description.pool;
  cmpbe_chunk_MOMD& data = description.data;
  SmallVector<StringRef, kMaxRenderTargets> names = getOutputNames(metadata);
  // Outside SPIR-V the string is empty, so a target without a name gets no entry at all.
  std::string_view types =
      language == Language::Spirv ? cmpbep_metadata_get_string(metadata, key::kSpdfScalarTypes) : "";
  data.syms = pool.createArray<cmpbe_chunk_STRI>(kMaxRenderTargets);
  data.sym_rt = pool.createArray<u32>(kMaxRenderTargets);
  for (uint32_t target = 0; target < kMaxRenderTargets; ++target) {
    if (!names[target].empty()) {
      // nof_syms indexes both arrays, so it moves on after the second write. With names at targets
      // 0 and 2, syms holds two names and sym_rt holds 0 and 2.
      data.syms[data.nof_syms] = pool.copyString(names[target]);
      data.sym_rt[data.nof_syms++] = target;
      description.renderTargets.push_back({target, cmpbe_chunk_TPGE_scalar_type::Float});
    } else if (target < types.size() && types[target] != kNoOutput) {
      // A letter's distance from 'A' is the number of the scalar type: with "BAC" and no names,
      // target 0 gets type 1, target 1 gets no entry and target 2 gets type 2. Where a target has
      // a name, the name wins and the type is Float.
      description.renderTargets.push_back(
          {target, static_cast<cmpbe_chunk_TPGE_scalar_type>(types[target] - kNoOutput)});
    }
  }
}

cmpbe_chunk_CXFB* cmpbep_describe_xfb(LinearMemoryPool& pool, const cmpbep_metadata& metadata) {
  // Null stands for no transform feedback; otherwise all four strides are recorded, zeros
  // included.
  if (!cmpbep_metadata_get_bool(metadata, key::kHasXfbVariables)) return nullptr;
  auto stride = [&](unsigned buffer) {
    return static_cast<u16>(cmpbep_metadata_get_int(metadata, key::kXfbStride[buffer]));
  };
  return pool.create(cmpbe_chunk_CXFB{stride(0), stride(1), stride(2), stride(3)});
}

void describeOptions(cmpbe_chunk_MOMD& data, const cmpbep_context& context) {
  // False for a shader of any other kind, whatever the target asks for.
  data.ble_preserve_registers = context.kind() == ShaderKind::Blend && context.target.preserve_registers;
  data.essl_on_spirv = context.options.essl_on_spirv;
  data.atest_wait_on_6_7 = cmpbep_metadata_get_bool(context.metadata(), key::kAtestWaitOn67);
  data.gfx_hal = context.options.gfx_hal;
  data.robustness = context.options.enable_robustness;
  data.unsafe_math = context.options.unsafe_math;
  data.signed_zeros = context.options.signed_zeros;
  data.per_sample_shading = cmpbep_metadata_get_bool(context.metadata(), key::kPerSampleShading);
}

Flags<gpu::ShaderFlag> getShaderFlags(const cmpbep_metadata& metadata) {
  using enum gpu::ShaderFlag;
  // The keys are read from the module's metadata, so all functions of a module get the same flags.
  // A further flag needs just a row here.
  static constexpr std::pair<lir::BoolKey, gpu::ShaderFlag> kFlags[] = {
      {key::kCoverageModified, ModifiesCoverage},     {key::kLocalStorageRead, ReadsLocalStorage},
      {key::kLocalStorageWrite, WritesLocalStorage},  {key::kNonRmuBaseXRead, ReadsBaseVertexOrInstance},
      {key::kPerSampleShading, PerSampleShading},     {key::kReadHelperInvocation, WritesMemory},
      {key::kEarlyFragmentTests, EarlyFragmentTests}, {key::kYuvOutput, YuvOutput}};
  Flags<gpu::ShaderFlag> flags;
  for (auto [name, flag] : kFlags) flags.set(flag, cmpbep_metadata_get_bool(metadata, name));
  return flags;
}

}  // namespace

// Must run before the functions are translated, since describeFunction depends on the render
// targets collected here. The kind picks the stage record; what the stages share is written
// through common() once that record is in place.
void cmpbep_describe_program(Translator& translator) {
  cmpbep_context& context = translator.context;
  const cmpbep_metadata& metadata = context.metadata();
  program_description_builder& description = translator.description;
  LinearMemoryPool& pool = description.pool;
  QuorModulePayload& program = description.program;
  Language language = cmpbep_describe_language(metadata);

  makeHardwareVersion(program.vehw, context.options.gpu_id);
  // Ahead of the switch, as the blend case returns from within it and would otherwise go without
  // its options.
  describeOptions(description.data, context);
  switch (context.kind()) {
    // A blend shader is done here: neither a language nor transform feedback is recorded for it.
    case ShaderKind::Blend: program.cble = pool.create<cmpbe_chunk_CBLE>(); return;
    case ShaderKind::Vertex: program.cver = pool.create(describeVertex(pool, metadata)); break;
    case ShaderKind::Compute: program.ccom = pool.create(describeCompute(pool, metadata)); break;
    case ShaderKind::TessControl:
      program.ctsc = pool.create(cmpbe_chunk_CTSC{.mtes = cmpbep_fill_tess_record(metadata)});
      break;
    case ShaderKind::TessEvaluation:
      program.ctse = pool.create(cmpbe_chunk_CTSE{.mtes = cmpbep_fill_tess_record(metadata)});
      break;
    case ShaderKind::Geometry: program.cgeo = pool.create(cmpbep_describe_geometry(pool, metadata)); break;
    case ShaderKind::Fragment:
      program.cfra = pool.create(cmpbep_describe_fragment(pool, context, language));
      cmpbep_describe_output_symbols(description, metadata, language);
      break;
  }
  program.common()->vela.lang = language;
  program.common()->cxfb = cmpbep_describe_xfb(pool, metadata);
}

// Called at the end of lir2llvm_translate_function, while cur_lir_function and function still
// stand for the same function. Variant, mrtt and target variants come from the function's own
// metadata, shader flags and used sets from the module's.
void describeFunction(Translator& translator) {
  const cmpbep_context& context = translator.context;
  const cmpbep_function& source = *translator.cur_lir_function;
  Language language = getStageLanguage(translator.module);
  QuorFunctionPayloadRef payload = getOrCreateFunctionPayload(*translator.function);
  payload->fsha.variant = cmpbep_metadata_get_int(source.metadata, key::kCurrentVariantFlags);
  payload.addShaderFlags(getShaderFlags(context.metadata()));
  // A blend shader gets just its variant and its shader flags.
  if (context.kind() == ShaderKind::Blend) return;

  payload.setMrtt(cmpbep_metadata_get_int(source.metadata, key::kMrtt));
  payload.setTvarList(cmpbep_metadata_get_string(source.metadata, key::kTargetVariantsFlags));
  // A vertex shader may have several functions: its entry points are not pieces, the others are.
  payload.metadata().is_vertex_piece = context.kind() == ShaderKind::Vertex && !source.is_entry_point;
  if (language == Language::Spirv) payload.setUsedSetMask(cmpbep_metadata_get_int(context.metadata(), key::kUsedSets));
  if (context.kind() == ShaderKind::Fragment)
    payload.setRenderTargetOutputs(translator.description.renderTargets, language == Language::Essl100);
}

}  // namespace quor::to_llvm

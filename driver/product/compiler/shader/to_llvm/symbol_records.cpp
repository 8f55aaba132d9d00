// Describes the symbols of the LIR module to code generation and, through it, to the runtime.

#include "compiler/shader/to_llvm/translator.h"

using namespace llvm;

namespace quor::to_llvm {
namespace {

namespace key = lir::key;
using lir::Space;

// Any built-in outside this list, BuiltinId::None included, passes the last test of needsRecord
// even when unused, so an unused ordinary varying with an address still gets its record.
bool isListedOnlyWhenUsed(BuiltinId builtin) {
  using enum BuiltinId;
  return isSuppliedByGpu(builtin) ||
         is_contained(std::array{TessLevelOuter, TessLevelInner, FragDepth, DepthRange}, builtin);
}

// The name decides: in a fragment shader a private symbol without the gl_ prefix counts as a
// colour output, while one such as gl_FragDepth goes through the ordinary tests of needsRecord.
bool isColourOutput(const cmpbep_context& context, const cmpbep_symbol& symbol) {
  return symbol.space == Space::Private && context.kind() == ShaderKind::Fragment && !symbol.name.starts_with("gl_");
}

// An output that a SPIR-V module declares at a location but never writes is still part of the stage's interface: the
// stage after it may declare the input that it would feed.
bool isDeclaredOutput(const cmpbep_context& context, const cmpbep_symbol& symbol) {
  // Fragment shaders are left out because their varying space holds inputs, not outputs. A
  // built-in, or a varying without a location, does not count either.
  return context.is_spirv() && symbol.space == Space::Varying && context.kind() != ShaderKind::Fragment &&
         symbol.builtin == BuiltinId::None &&
         cmpbep_metadata_get_int(symbol.metadata, key::kLocation) != key::kNoLocation;
}

// The order of the tests matters. Colour outputs come first because the address test below would
// drop a private symbol that has no address.
bool needsRecord(const cmpbep_context& context, const cmpbep_symbol& symbol) {
  if (isColourOutput(context, symbol)) return true;
  // Without an address, a private symbol is dropped for any source, and one of another space only
  // for SPIR-V, where a declared output is the exception.
  if (!symbol.has_address() && (symbol.space == Space::Private || context.is_spirv()) &&
      !isDeclaredOutput(context, symbol))
    return false;
  bool isUsed = cmpbep_metadata_get_bool(symbol.metadata, key::kIsUsed);
  // Stricter than the last line: a generic symbol must be both used and a built-in, and a vertex
  // shader lists none.
  if (symbol.space == Space::Generic)
    return isUsed && symbol.builtin != BuiltinId::None && context.kind() != ShaderKind::Vertex;
  return isUsed || !isListedOnlyWhenUsed(symbol.builtin);
}

// The built-ins of the generic space are listed among the stage's inputs.
Space getListedSpace(const cmpbep_context& context, const cmpbep_symbol& symbol) {
  if (symbol.space != Space::Generic) return symbol.space;
  // For example, a generic built-in of a fragment shader is listed as a varying, and one of a
  // compute shader as an attribute.
  return context.kind() == ShaderKind::Fragment || context.kind() == ShaderKind::Blend ? Space::Varying
                                                                                       : Space::Attribute;
}

// Whether the indices that the symbols of a space have in LIR are final. The others are given out by code generation.
bool keepsAddresses(const cmpbep_context& context, Space space) {
  // Only attributes and varyings reach the switch. In a vertex shader, for example, attribute
  // indices are always final, while varying indices are final only for a fixed-function target or
  // a SPIR-V module.
  if (space != Space::Attribute && space != Space::Varying) return true;
  bool arePreset = context.target.fixed_function || context.is_spirv();
  switch (context.kind()) {
    case ShaderKind::Vertex: return space == Space::Attribute || arePreset;
    case ShaderKind::Fragment: return arePreset;
    case ShaderKind::Blend:
    case ShaderKind::Compute: return false;
    default: return context.is_spirv();
  }
}

void copyMetadata(LinearMemoryPool& pool, const cmpbep_metadata& metadata, QuorSymbolPayload& record) {
  // kNoLocation here means that the symbol is not captured. Any other value sets the Captured flag
  // and also takes the place of the ordinary binding below.
  uint64_t capture = cmpbep_metadata_get_int(metadata, key::kXfbBinding);
  record.flags.set(SymbolFlag::Used, cmpbep_metadata_get_bool(metadata, key::kIsUsed))
      .set(SymbolFlag::TexelFetchOnly, !cmpbep_metadata_get_bool(metadata, key::kNonTexelFetchUse))
      .set(SymbolFlag::PerPatch, cmpbep_metadata_get_bool(metadata, key::kPerPatch))
      .set(SymbolFlag::ViewDependent, cmpbep_metadata_get_bool(metadata, key::kIsViewDependent))
      .set(SymbolFlag::Invariant, cmpbep_metadata_get_bool(metadata, key::kIsInvariant))
      .set(SymbolFlag::StructuredBuffer,
           cmpbep_metadata_get_int(metadata, key::kStructuredBufferIdx) != key::kStructuredBufferIdx.fallback)
      .set(SymbolFlag::Captured, capture != key::kNoLocation);
  record.location = cmpbep_metadata_get_int(metadata, key::kLocation);
  // The field has two meanings, which the Captured flag tells apart: with a capture binding of 2
  // and an ordinary binding of 5, the record holds 2 and the 5 is not passed on.
  record.binding = capture != key::kNoLocation ? capture : cmpbep_metadata_get_int(metadata, key::kBinding);
  record.symd->srt_index = cmpbep_metadata_get_int(metadata, key::kSrtIndex);
  record.symd->sym_restrict = cmpbep_metadata_get_bool(metadata, key::kSymRestrict);
  record.symd->may_read_yuv = cmpbep_metadata_get_bool(metadata, key::kMayReadYuv);
  // The name is copied into the description's pool, so the record does not depend on the
  // metadata's own string. An empty name leaves the field as the builder made it.
  if (std::string_view name = cmpbep_metadata_get_string(metadata, key::kIsNamedName); !name.empty()) {
    record.symd->named_name = pool.create(pool.copyString(name));
  }
}

// Does not check for an earlier record: a second call for the same symbol would begin another one
// and replace the entry in the map. Callers must visit a symbol once or look it up first.
SymbolRef buildRecord(Translator& translator, const cmpbep_symbol& symbol) {
  const cmpbep_context& context = translator.context;
  Space space = getListedSpace(context, symbol);
  // A built-in whose number lies above the largest one that the record's format allows is recorded
  // with semantics 0.
  uint32_t semantics = to_underlying(symbol.builtin);
  // Asks about the symbol's own space, not the listed one. A generic built-in that the GPU does
  // not supply thus keeps its address, although it is listed among attributes or varyings.
  bool keepsAddress = keepsAddresses(context, symbol.space) && !isSuppliedByGpu(symbol.builtin);
  QuorSymbolBuilder builder = QuorSymbolBuilder::begin(translator.module);
  builder.setName(symbol.name)
      .setAddress(keepsAddress ? static_cast<uint32_t>(symbol.address) : kNoSymbolAddress)
      .setAddressSpace(getAddressSpace(space))
      .setDataSize(symbol.size)
      .setDataAlignment(symbol.alignment)
      .setBlock(symbol.type)
      .setSemantics(semantics <= SYMB_semantics_MAX_VALUE_ALLOWED ? semantics : 0);
  copyMetadata(translator.description.pool, symbol.metadata, *builder.current());
  // Tests the listed space, so the generic built-ins of a compute shader are included. By now
  // copyMetadata has filled in the location.
  if (context.kind() == ShaderKind::Compute && (space == Space::Attribute || space == Space::Varying))
    builder.useLocationAsAddress();
  return translator.records[&symbol] = builder.current();
}

// Passes on the places that a uniform was given beforehand.
void copyFixedPlaces(Translator& translator, const cmpbep_symbol& uniform, SymbolRef record) {
  // Sets prealloc_uni_buffers for any uniform with an address, but prealloc_fau only when there is
  // at least one fixed range to pass on.
  if (!uniform.has_address()) return;
  cmpbe_chunk_MOMD& data = translator.description.data;
  data.prealloc_uni_buffers = true;
  for (const cmpbep_symbol::FixedRange& range : uniform.fixed_ranges) {
    data.prealloc_fau = true;
    // Adds one entry for each range, in order. Address, offset and size are stored in 16 bits, so
    // each must stay below 65536.
    translator.description.pool.append(record->rloc, record->nof_rloc,
                                       {0, static_cast<u16>(range.address), static_cast<u16>(range.offset),
                                        static_cast<u16>(cmpbep_size_class_bytes_times(range.size, range.count))});
  }
}

}  // namespace

// Being in this list has two effects: the symbol is listed only when used, and its record carries
// kNoSymbolAddress instead of the LIR address.
bool isSuppliedByGpu(BuiltinId builtin) {
  using enum BuiltinId;
  static constexpr BuiltinId kSupplied[] = {VertexIndex,
                                            InstanceIndex,
                                            VertexId,
                                            InstanceId,
                                            FrontFacing,
                                            PointCoord,
                                            FragCoord,
                                            NumWorkGroups,
                                            WorkGroupSize,
                                            WorkGroupId,
                                            LocalInvocationId,
                                            GlobalInvocationId,
                                            LocalInvocationIndex,
                                            InvocationId,
                                            SubgroupInvocationId};
  return is_contained(kSupplied, builtin);
}

// Works in two steps: records for the symbols of all spaces first, then the fixed places of the
// uniforms, which are written into records that must already exist.
void buildSymbolRecords(Translator& translator) {
  cmpbep_context& context = translator.context;
  for (Space space : {Space::Attribute, Space::Varying, Space::Private, Space::Generic, Space::Image, Space::Sampler,
                      Space::Global, Space::Uniform}) {
    for (const cmpbep_symbol* symbol : context.module->symbols(space)) {
      if (needsRecord(context, *symbol)) buildRecord(translator, *symbol);
    }
  }

  const auto& uniforms = context.module->symbols(Space::Uniform);
  // Outside gfx_hal, a module whose uniforms have no fixed range stops here, which leaves the
  // preallocation flags untouched. A single uniform with a range is enough to send all of them
  // through the loop.
  if (!context.options.gfx_hal &&
      all_of(uniforms, [](const cmpbep_symbol* uniform) { return uniform->fixed_ranges.empty(); }))
    return;
  for (const cmpbep_symbol* uniform : uniforms) {
    // The lookup gives null for a uniform that needsRecord turned down; it has no record to fill.
    if (SymbolRef record = translator.records.lookup(uniform)) copyFixedPlaces(translator, *uniform, record);
  }
}

// Gives the record of a built-in uniform, made on first request and without asking needsRecord. It
// must run after buildSymbolRecords, which does not look for existing records and would make a
// second one.
SymbolRef getInternalUniform(Translator& translator, BuiltinId builtin) {
  const cmpbep_symbol* uniform = cmpbep_builtin_uniform_get(translator.context, builtin);
  if (SymbolRef known = translator.records.lookup(uniform)) return known;
  SymbolRef record = buildRecord(translator, *uniform);
  if (translator.context.options.gfx_hal) copyFixedPlaces(translator, *uniform, record);
  return record;
}

}  // namespace quor::to_llvm

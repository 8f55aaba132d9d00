// Chooses the variants of a program's shaders from the requests and what each shader can have.
#include "compiler/shader/api/variant_selection.h"

#include <algorithm>

#include "compiler/shader/api/backend.h"
#include "compiler/shader/lir/variants.h"
#include "gpu/descriptors/shader_flags.h"

namespace quor {

using namespace lir;

namespace {

using enum gpu::ShaderVariant;
using Variant = Flags<gpu::ShaderVariant>;

// cmpbep_v2_get_variant_info() hands out these rows in this order, as names and bits of equal
// index.
constexpr std::pair<const char*, gpu::ShaderVariant> kVariantTable[] = {
    {"normal", Normal},
    {"epta", Epta},
    {"nolod", NoLod},
    {"per_fragment_shader", PerFragmentShader},
    {"pilot", Pilot},
    {"geometry_count", GeometryCount},
    {"no_index_buffer", NoIndexBuffer},
    {"no_sampler_transform", NoSamplerTransform},
    {"position_shader", PositionShader},
    {"attribute_shader", AttributeShader},
    {"noatest", NoAtest},
    {"fast_external_sampler_transform", FastExternalSamplerTransform},
};
constexpr size_t kVariantBits = std::size(kVariantTable);

constexpr Variant kSplit = PositionShader | AttributeShader;
constexpr Variant kEverything = Variant::from_bits(~0u);

bool has_stage(std::span<Context* const> shaders, ShaderKind kind) {
  return std::ranges::count(shaders, kind, &Context::kind);
}

Variant possible_in_stage(const Context& shader, std::span<Context* const> shaders) {
  const bool has_geometry = has_stage(shaders, ShaderKind::Geometry);
  const Variant any = FastExternalSamplerTransform;
  switch (shader.kind()) {
    case ShaderKind::Vertex:
      // A vertex shader can be split only when no geometry or evaluation shader is linked with it.
      // With an evaluation shader, that one takes kSplit instead; with a geometry shader, neither
      // does.
      return any | Epta | Pilot | (has_geometry || has_stage(shaders, ShaderKind::TessEvaluation) ? Variant() : kSplit);
    case ShaderKind::TessControl: return any | NoIndexBuffer;
    case ShaderKind::TessEvaluation: return has_geometry ? any : any | kSplit;
    case ShaderKind::Geometry: return any | GeometryCount;
    case ShaderKind::Fragment:
      // NoAtest is offered only when the shader is not marked as modifying coverage.
      return any | NoLod | NoSamplerTransform | Pilot | PerFragmentShader |
             (cmpbep_metadata_get_bool(shader.metadata(), key::kCoverageModified) ? Normal : NoAtest);
    default: return kEverything;
  }
}

Variant possible_in_call(std::span<Context* const> shaders) {
  Variant possible = kEverything;
  // A schedule step above the optimization level takes its variant bits away: at level 0, a step
  // with a min_level of 2 does. The level is read from the first shader and counts for the whole
  // call.
  for (cmpbep_schedule schedule : {cmpbep_get_ir_schedule(), cmpbep_get_llvm_schedule()}) {
    for (const cmpbep_pass_step& step : schedule) {
      if (static_cast<uint32_t>(shaders[0]->options.optimization_level) < step.min_level)
        possible.clear(Variant::from_bits(step.pass.variant));
    }
  }
  // One shader with either mark rules out the split for the whole program.
  for (const Context* shader : shaders) {
    if (cmpbep_metadata_get_bool(shader->metadata(), key::kMultiviewDisablesIdvs) ||
        cmpbep_metadata_get_bool(shader->metadata(), key::kHasXfbVariables))
      possible.clear(kSplit);
  }
  return possible;
}

std::vector<Variant> variant_list(const cmpbe_compiler_desc& desc, Variant possible,
                                  std::span<const cmpbe_variant_request> requests) {
  std::vector<Variant> variants;
  for (const cmpbe_variant_request& request : requests) {
    // Different requests can become equal under the mask: for a vertex shader, Epta | NoLod and
    // Epta both become Epta, and one entry is kept.
    const Variant variant = Variant::from_bits(request.flags) & possible;
    if (!std::ranges::count(variants, variant)) variants.push_back(variant);
  }
  for (Variant& variant : variants) variant |= desc.pilot_variants ? possible & Pilot : Variant();
  if (desc.split_position_variants && possible.has(kSplit)) {
    // The list A, B becomes A and B with PositionShader, then A and B with AttributeShader.
    // `count` is fixed first because the list grows, and each copy is made before its original
    // gets the PositionShader bit.
    for (size_t i = 0, count = variants.size(); i < count; ++i) {
      variants.push_back(variants[i] | AttributeShader);
      variants[i] |= PositionShader;
    }
  }
  return variants;
}

// False when the function exists only for variants that nobody wants.
bool assign_variants(Function* function, std::span<const Variant> variants) {
  const Variant own = cmpbep_metadata_get_bool(function->metadata, key::kGeometryCount) ? GeometryCount
                      : cmpbep_metadata_get_bool(function->metadata, key::kIsNoLod)     ? NoLod
                                                                                        : Normal;
  std::vector<uint32_t> kept;
  for (Variant variant : variants) {
    // An unmarked function serves the empty variant and those with a flag besides GeometryCount
    // and NoLod. Of the variants empty, NoLod and NoLod | Epta, it keeps the first and third,
    // while a NoLod function keeps the last two.
    if (own ? variant.has(own) : !variant || variant.without(GeometryCount | NoLod)) kept.push_back(variant.bits());
  }
  cmpbep_metadata_set_int(function->metadata, key::kCurrentVariantFlags, own.bits());
  cmpbep_function_set_target_variants(function, kept);
  // Unmarked functions stay even when no variant is left for them.
  return !own || !kept.empty();
}

}  // namespace

bool select_variants(const cmpbe_compiler_desc& desc, std::span<Context* const> shaders,
                     std::span<const cmpbe_variant_request> requests) {
  // Each shader is updated before the next is checked: on false, those before the failing one
  // already have their new variants and may have lost entry points.
  for (Context* shader : shaders) {
    Variant possible = possible_in_call(shaders) & possible_in_stage(*shader, shaders);
    possible.clear(Variant::from_bits(cmpbep_metadata_get_int(shader->metadata(), key::kVariantKillMask)));
    if (cmpbep_metadata_get_bool(shader->metadata(), key::kHasJump)) possible.clear(Pilot);
    const std::vector<Variant> variants = variant_list(desc, possible, requests);
    if (variants.size() > CMPBE_MAX_VARIANTS) return false;
    // With no requests the list is empty, yet the count is still 1.
    shader->variant_count = std::max<size_t>(variants.size(), 1);
    shader->variants.clear();
    for (Variant variant : variants) shader->variants.push_back(variant.bits());
    std::erase_if(shader->module->functions,
                  [&](Function* function) { return function->is_entry_point && !assign_variants(function, variants); });
  }
  return true;
}

uint32_t cmpbep_v2_get_variant_info(const char* const** names, const uint32_t** bits) {
  // Static storage keeps the pointers valid after the return. Either argument may be null when the
  // caller wants just the other column or the number of rows.
  static constexpr auto kColumns = [] {
    std::pair<std::array<const char*, kVariantBits>, std::array<uint32_t, kVariantBits>> columns;
    for (size_t i = 0; i < kVariantBits; ++i) {
      columns.first[i] = kVariantTable[i].first;
      columns.second[i] = static_cast<uint32_t>(kVariantTable[i].second);
    }
    return columns;
  }();
  if (names) *names = kColumns.first.data();
  if (bits) *bits = kColumns.second.data();
  return kVariantBits;
}

}  // namespace quor

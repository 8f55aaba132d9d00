// The attributes that a vertex shader variant passes through to the fragment stage unchanged.
//
// Such a variant lists pairs {varying, attribute}: the varying carries the attribute's value, so the vertex shader does
// not copy it. The link ties each such varying to the program input of that name, and sums up which attribute slots
// are passed on so.

#include <bit>

#include "cpom/link/link.h"

namespace quor {
namespace {

bool is_vertex_and_fragment(const gles_link_input& link) {
  return link.mask() == StageMask({ProgramStage::Vertex, ProgramStage::Fragment});
}

// The first variant of the vertex stage that passes attributes through, if it lists any.
const cmpbe_chunk_EBIN* forwarding_variant(const gles_link_input& link) {
  for (const cmpbe_chunk_EBIN& binary : link.stages[ProgramStage::Vertex].common->binaries()) {
    if (Flags<gpu::ShaderVariant>::from_bits(binary.fsha.variant).has(gpu::ShaderVariant::Epta))
      return binary.nof_epta ? &binary : nullptr;
  }
  return nullptr;
}

// The attribute slots of an input: one, or one for each column of a matrix.
uint32_t slots_of(const gles_symbol& input) {
  if (input.offset == kNoLocation) return 0;
  const uint32_t width = input.kind == VariableKind::Matrix ? input.columns : 1;
  const uint64_t bits = ((uint64_t{1} << width) - 1) << input.offset;
  return static_cast<uint32_t>(bits);
}

bool is_high_precision(const gles_symbol& symbol) {
  return gles_symbol_strip_arrays(symbol).precision == cmpbe_chunk_TPGE_precision::High;
}

// A varying passes at the lower of the precisions that its two stages declare.
bool passes_high_precision(const gles_link_input& link, const gles_symbol& varying) {
  const gles_symbol* input = gles_link_find_by_name(link.record(ProgramStage::Fragment).inputs, varying.name);
  return is_high_precision(varying) && (!input || is_high_precision(*input));
}

}  // namespace

void gles_link_attach_varying_variants(gles_link_input& link) {
  if (!is_vertex_and_fragment(link)) return;
  const cmpbe_chunk_EBIN* variant = forwarding_variant(link);
  if (!variant) return;
  for (const cmpbe_chunk_EPTA& pair : std::span(variant->epta, variant->nof_epta)) {
    const std::string_view varying = pair.sym_lhs_name.view();
    gles_symbol* output = gles_link_find_by_name(link.record(ProgramStage::Vertex).outputs, varying);
    // The pairs name outputs in order; the first that none stands for ends them.
    if (!output) return;
    output->variant_pairs.emplace_back(pair.sym_rhs_name.view(), pair.sym_lhs_offset);
    if (gles_symbol* input = gles_link_find_by_name(link.record(ProgramStage::Fragment).inputs, varying))
      input->variant_pairs.emplace_back(pair.sym_rhs_name.view(), pair.sym_lhs_offset);
  }
}

Result gles_link_link_forwarded_attributes(gles_link_input& link) {
  if (!is_vertex_and_fragment(link)) return Result::Ok;
  gles_symbol_table& inputs = link.program.interface.program_inputs.entries;
  for (gles_symbol* varying : link.record(ProgramStage::Vertex).outputs) {
    for (const auto& [attribute, size] : varying->variant_pairs) {
      gles_symbol* input = gles_link_find_by_name(inputs, attribute);
      // Only a binary from elsewhere names an attribute that the program does not have.
      if (!input) return Result::BadInput;
      varying->forward_links.push_back({input, size});
      input->forward_links.push_back({varying, size});
    }
  }
  return Result::Ok;
}

void gles_link_forwarding_summary(gles_link_input& link) {
  if (!is_vertex_and_fragment(link)) return;
  gles_forwarding_summary& summary = link.program.forwarding;
  summary = {};
  const gles_symbol_table& inputs = link.program.interface.program_inputs.entries;
  const bool kinds_agree = std::ranges::none_of(inputs, [](const gles_symbol* input) {
    return std::ranges::any_of(input->forward_links,
                               [input](const gles_forward_link& link) { return link.other->kind != input->kind; });
  });
  if (kinds_agree) {
    for (const gles_symbol* input : inputs) {
      if (!input->used_stages || input->forward_links.empty()) continue;
      const uint32_t slots = slots_of(*input);
      summary.forwarded_attributes |= slots;
      if (is_high_precision(*input)) summary.forwarded_high_precision |= slots;
      if (std::ranges::any_of(input->forward_links, [&link](const gles_forward_link& forward) {
            return passes_high_precision(link, *forward.other);
          }))
        summary.forwarding_high_precision |= slots;
    }
  }
  for (const gles_symbol* varying : link.record(ProgramStage::Vertex).outputs) {
    if (varying->used_stages) summary.link_count += varying->forward_links.size();
  }
}

}  // namespace quor

// What a draw needs to know of a fragment shader: the buffers that it touches, and what it writes as alpha.

#include <algorithm>

#include "cpom/link/link.h"

namespace quor {
namespace {

using gpu::ShaderFlag;

// Fills the program's fragment summary from the selected shader variant, the stage's flags and
// inputs, and the optional chunks of the binary. Buffers are kept as bit masks with four bits for
// each colour target, and depth and stencil planes above them. The written mask has to be complete
// before the read mask is derived from it. Alpha sources are resolved against the program's
// interface, so its samplers and default uniforms must be in place by then.
constexpr unsigned kChannelsPerTarget = 4;
constexpr unsigned kSummarizedTargets = 4;
constexpr uint32_t kAllChannels = 0xF;
constexpr uint32_t kStencilPlanes = 0xFF0000;
constexpr uint32_t kDepth = 0x1000000;

// Returns one bit for each target. A shader without the flag for multiple targets counts as
// writing target 0, or targets 0 and 1 if it writes local storage.
uint32_t written_targets(const gles_variant_info& variant) {
  constexpr uint32_t kLocalStorageTargets = 0b11;
  if (variant.flags.has(ShaderFlag::MultipleRenderTargets)) return variant.rt_num & low_mask(kSummarizedTargets);
  return variant.flags.has(ShaderFlag::WritesLocalStorage) ? kLocalStorageTargets : 1;
}

// Reading these, or interpolating at the sample, makes the shader run once for each sample.
bool runs_per_sample(const gles_symbol& input) {
  if (!input.active_stages && !input.flag_stages) return false;
  bool at_sample = input.name == "gl_SampleID" || input.name == "gl_SamplePosition";
  // The qualifier may sit on a member of a structure or block, so every part is visited.
  gles_symbol_visit(
      input, [&at_sample](const gles_symbol& part) { at_sample |= part.aux_qualifier.has(AuxQualifier::Sample); });
  return at_sample;
}

// Works on a local copy and stores it at the end, so a name that does not resolve leaves the
// source as it was.
void take_alpha_source(const gles_program_interface& interface, const cmpbe_chunk_ACHN& chunk,
                       gles_alpha_source& source) {
  using enum cmpbe_chunk_ACHN_kind;
  gles_alpha_source found{chunk.kind, nullptr, nullptr, chunk.sampler_component, chunk.uniform_component};
  if (chunk.kind == Texture || chunk.kind == TextureTimesUniform) {
    found.sampler = gles_program_find_symbol(interface.samplers, chunk.sampler_name.view());
    if (!found.sampler || !found.sampler->stages.has(ProgramStage::Fragment) ||
        found.sampler_component >= kChannelsPerTarget)
      return;
  }
  if (chunk.kind == Uniform || chunk.kind == TextureTimesUniform) {
    found.uniform = gles_program_find_symbol(interface.default_uniforms, chunk.uniform_name.view());
    if (!found.uniform) return;
  }
  source = found;
}

}  // namespace

void gles_link_fragment_output_summary(gles_link_input& link) {
  const cmpbe_chunk_CFRA& shader = *link.stages[ProgramStage::Fragment].root().cfra;
  const gles_stage_record& record = link.record(ProgramStage::Fragment);
  gles_fragment_summary& summary = link.program.fragment;

  uint32_t targets = written_targets(*gles_stage_select_variant(record, {})->info);
  // The count reaches up to the highest target: 0b101 gives 3, though target 1 is not written.
  // With no target it is still 1.
  summary.render_target_count = std::max<uint32_t>(std::bit_width(targets), 1);
  // Target 2 sets 0xF << 8, which is 0xF00.
  for (unsigned target : set_bits(targets)) summary.written_buffers |= kAllChannels << target * kChannelsPerTarget;
  if (record.flags.has(ShaderFlag::ReadsColor)) summary.read_buffers |= summary.written_buffers | kAllChannels;
  if (record.flags.has(ShaderFlag::ReadsDepth)) summary.read_buffers |= kDepth;
  if (record.flags.has(ShaderFlag::ReadsStencil)) summary.read_buffers |= kStencilPlanes;

  summary.per_sample =
      record.flags.has(ShaderFlag::PerSampleShading) ||
      std::ranges::any_of(record.inputs, [](const gles_symbol* input) { return runs_per_sample(*input); });
  if (shader.bldm) summary.blend_support = shader.bldm->flags;
  if (shader.lcal) summary.local_storage_size = shader.lcal->local_storage_size;
  if (!shader.alpha_info) return;
  for (const cmpbe_chunk_ACHN& chunk : std::span(shader.alpha_info->achn, shader.alpha_info->count)) {
    if (chunk.rt < summary.alpha_sources.size())
      take_alpha_source(link.program.interface, chunk, summary.alpha_sources[chunk.rt]);
  }
}

}  // namespace quor

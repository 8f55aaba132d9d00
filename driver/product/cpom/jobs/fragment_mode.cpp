// Depth and stencil are tested and written before the shader unless something that the shader does could tell.

#include "cpom/jobs/builder.h"

namespace quor {
namespace {

using gpu::CompareFunction;
using gpu::DrawDescriptor;
using gpu::RendererState;
using gpu::ShaderFlag;
using gpu::StencilFace;
using gpu::TestTiming;

// Kill is when a fragment that fails its tests is dropped; update is when depth and stencil are
// written. The two are apart because a shader may force one to wait and leave the other free.
struct Timings {
  TestTiming kill;
  TestTiming update;
};

// Lives for one decision. It keeps references to the header and the draw, so both must outlive it
// and hold their bits before a question is asked. The blend descriptors are reduced to three flags
// in the constructor and not kept.
class FragmentMode {
 public:
  FragmentMode(const RendererState& header, std::span<const gpu::BlendDescriptor> targets, const DrawDescriptor& draw,
               Flags<ShaderFlag> shader)
      : header_(header), draw_(draw), shader_(shader) {
    for (const gpu::BlendDescriptor& target : targets) {
      reads_destination_ |= target.get(gpu::BlendDescriptor::kReadsDestination);
      writes_some_target_ |= target.get(gpu::BlendDescriptor::kEnable);
      writes_all_targets_ &= target.get(gpu::BlendDescriptor::kEnable);
    }
  }

  Timings timings() const {
    // The shader's own demand for early tests comes first, so it holds even for a shader that
    // writes memory.
    if (shader_.has(ShaderFlag::EarlyFragmentTests)) return {TestTiming::ForceEarly, TestTiming::ForceEarly};
    bool late_update = needs_late_update();
    // A shader that writes memory has to run even where the tests fail, so the kill waits for it.
    // The update may still go early if nothing calls for a late one.
    if (has_side_effects()) return {TestTiming::ForceLate, late_update ? TestTiming::ForceLate : TestTiming::WeakEarly};
    if (depth_function() == CompareFunction::Never && !late_update)
      return {TestTiming::WeakEarly, TestTiming::WeakEarly};
    // The kill waits if the shader itself supplies the value to be tested. Alpha to coverage with
    // a depth write, for example, gives WeakEarly for the kill but ForceLate for the update.
    if (late_update)
      return {shader_supplies_tests() ? TestTiming::ForceLate : TestTiming::WeakEarly, TestTiming::ForceLate};
    bool tests_matter = writes_depth() || may_write_stencil() || depth_function() != CompareFunction::Always;
    // A Less test with one enabled target gives ForceEarly; the same test with all targets off
    // gives WeakEarly.
    TestTiming timing = tests_matter && writes_some_target_ ? TestTiming::ForceEarly : TestTiming::WeakEarly;
    return {timing, timing};
  }

  // The fragment replaces all that earlier ones left in its pixel.
  bool may_kill_earlier(Timings timings) const {
    return timings.update != TestTiming::ForceLate && !modifies_coverage() && !reads_destination_ &&
           writes_all_targets_ && !shader_.has(ShaderFlag::ReadsColor) && !draw_.get(DrawDescriptor::kKeepsTileClean);
  }

  bool is_opaque_occluder() const {
    // The <= relies on the numeric order of CompareFunction, so reordering that enum would change
    // which draws count as occluders.
    return !counts_occlusion() && !reads_destination_ && writes_all_targets_ && writes_depth() && !tests_stencil() &&
           !has_side_effects() && !modifies_coverage() && depth_function() <= CompareFunction::LessEqual &&
           !shader_.has_any({ShaderFlag::ReadsColor, ShaderFlag::ReadsDepth, ShaderFlag::WritesDepth});
  }

  bool has_side_effects() const { return shader_.has(ShaderFlag::WritesMemory); }

 private:
  CompareFunction depth_function() const { return header_.get(RendererState::kDepthFunction); }
  bool writes_depth() const { return header_.get(RendererState::kDepthWrite); }
  bool tests_stencil() const { return header_.get(RendererState::kStencilTest); }
  bool counts_occlusion() const { return draw_.get(DrawDescriptor::kOcclusionMode) != gpu::OcclusionMode::Off; }
  bool modifies_coverage() const {
    return header_.get(RendererState::kModifiesCoverage) || header_.get(RendererState::kAlphaToCoverage);
  }

  bool shader_supplies_tests() const {
    return shader_.has(ShaderFlag::WritesDepth) || (tests_stencil() && shader_.has(ShaderFlag::WritesStencil));
  }

  bool may_write_stencil() const {
    return tests_stencil() &&
           (header_.get(RendererState::kFrontStencilWriteMask) || header_.get(RendererState::kBackStencilWriteMask));
  }

  // Finer than may_write_stencil: the face must have a write mask, not be culled, and reach an
  // operation other than Keep. With stencil function Always and depth function Never, neither a
  // stencil fail nor a depth pass can happen, so just the kDepthFail operation counts.
  bool face_writes_stencil(bool back) const {
    if (!header_.get(back ? RendererState::kBackStencilWriteMask : RendererState::kFrontStencilWriteMask)) return false;
    if (draw_.get(back ? DrawDescriptor::kCullBack : DrawDescriptor::kCullFront)) return false;
    StencilFace face = header_.stencil(back);
    auto changes = [face](BitField<gpu::StencilOp> operation) { return face.get(operation) != gpu::StencilOp::Keep; };
    return (face.get(StencilFace::kFunction) != CompareFunction::Always && changes(StencilFace::kStencilFail)) ||
           (depth_function() != CompareFunction::Always && changes(StencilFace::kDepthFail)) ||
           (depth_function() != CompareFunction::Never && changes(StencilFace::kDepthPass));
  }

  // A shader that reads depth or stencil must find the values from before its own fragment, and
  // one that supplies them must run first. Changed coverage matters where it would show: in the
  // occlusion count, the depth or the stencil.
  bool needs_late_update() const {
    if (shader_.has_any(ShaderFlag::ReadsDepth | ShaderFlag::ReadsStencil) || shader_supplies_tests()) return true;
    bool writes_stencil = tests_stencil() && (face_writes_stencil(false) || face_writes_stencil(true));
    return modifies_coverage() && (counts_occlusion() || writes_depth() || writes_stencil);
  }

  const RendererState& header_;
  const DrawDescriptor& draw_;
  const Flags<ShaderFlag> shader_;
  bool reads_destination_ = false;
  bool writes_some_target_ = false;
  // Starts true for the &= in the constructor. Without targets it stays true, while
  // writes_some_target_ stays false.
  bool writes_all_targets_ = true;
};

}  // namespace

// The result is filled by position, so the values must follow the field order of
// gles_fragment_mode. A fragment may be killed by others just when its shader writes no memory, as
// the write would be lost with it.
gles_fragment_mode gles_draw_state_choose_fragment_mode(const RendererState& header,
                                                        std::span<const gpu::BlendDescriptor> targets,
                                                        const DrawDescriptor& draw, Flags<ShaderFlag> shader) {
  FragmentMode mode(header, targets, draw, shader);
  Timings timings = mode.timings();
  return {timings.kill, timings.update, mode.may_kill_earlier(timings), !mode.has_side_effects(),
          mode.is_opaque_occluder()};
}

void gles_draw_state_apply_fragment_mode(RendererState& header, const gles_fragment_mode& mode) {
  header.set(RendererState::kKillTiming, mode.kill)
      .set(RendererState::kUpdateTiming, mode.update)
      .set(RendererState::kMayKillEarlierFragments, mode.may_kill_earlier)
      .set(RendererState::kMayBeKilled, mode.may_be_killed)
      .set(RendererState::kHiddenSurfaceRemoval, mode.hidden_surface_removal);
}

}  // namespace quor

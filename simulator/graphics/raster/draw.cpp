/*
 * Gathers the fragment side of a draw from GPU memory and settles what it implies. The Draw
 * constructor reads the renderer state, schedules the depth and stencil tests, narrows the scissor
 * and, if there is a shader, loads it and fills its special slots. The blend descriptors lie
 * directly behind the renderer state, one for each render target.
 */
#include "simulator/graphics/raster/draw.h"

namespace quor::sim {
namespace {

using namespace gpu;
using State = RendererState;

constexpr BitField<uint64_t> kShaderHalf{at_word(2), 64};
constexpr BitField<uint16_t> kFramebufferWidth{0, 16}, kFramebufferHeight{16, 16};

// The order of the checks is their precedence. A depth or stencil value that comes from the shader
// rules out early tests even where they are forced, as the value does not exist yet.
TestSchedule schedule_tests(const State& state) {
  bool tests_stencil = state.get(State::kStencilTest);
  bool tests_depth = state.get(State::kDepthFunction) != CompareFunction::Always ||
                     state.get(State::kDiscardBelowMinDepth) || state.get(State::kDiscardAboveMaxDepth);
  // A depth test that passes everything still has to run if it writes the depth.
  if (!tests_stencil && !tests_depth && !state.get(State::kDepthWrite)) return TestSchedule::Never;
  if (state.get(State::kShader) == 0) return TestSchedule::Early;
  if (state.get(State::kDepthSource) == DepthSource::Shader || state.get(State::kStencilFromShader))
    return TestSchedule::Late;
  if (state.get(State::kUpdateTiming) == TestTiming::ForceEarly) return TestSchedule::Early;
  if (state.get(State::kKillTiming) == TestTiming::ForceLate) return TestSchedule::Late;

  bool shader_decides = state.get(State::kModifiesCoverage) || state.get(State::kAlphaToCoverage);
  if (!shader_decides && state.get(State::kUpdateTiming) != TestTiming::ForceLate) return TestSchedule::Early;
  // A fragment that fails may still change the stencil value, unless the shader discards it.
  return tests_stencil ? TestSchedule::Late : TestSchedule::PreviewAndLate;
}

BlendDescriptor read_blend(GpuMemory& memory, Address state, unsigned target) {
  auto blend =
      memory.read<BlendDescriptor>(state + sizeof(State) + target * sizeof(BlendDescriptor), "blend descriptor");
  // This comes first, so that a disabled descriptor in shader mode also gets its own target index
  // below.
  if (!blend.get(BlendDescriptor::kEnable)) blend.set(BlendDescriptor::kMode, BlendMode::Off);
  if (blend.get(BlendDescriptor::kMode) != BlendMode::Shader) blend.set(BlendDescriptor::kTarget, target);
  return blend;
}

void set_special(ShaderProgram& program, isa::FauSlot slot, uint64_t value) {
  program.special[to_underlying(slot)] = value;
}

}  // namespace

uint64_t shader_half_of(const BlendDescriptor& blend) { return blend.get(kShaderHalf); }
BlendDescriptor from_shader_half(uint64_t half) { return BlendDescriptor().set(kShaderHalf, half); }

Draw::Draw(GpuMemory& memory, const Framebuffer& framebuffer, const DrawDescriptor& descriptor)
    : descriptor(descriptor),
      state(memory.read<State>(descriptor.get(DrawDescriptor::kState), "renderer state")),
      scissor(framebuffer.frame),
      tests(schedule_tests(state)) {
  // Without a viewport the scissor stays the whole frame.
  if (Address address = descriptor.get(DrawDescriptor::kViewport)) {
    viewport = memory.read<Viewport>(address, "viewport");
    // The maxima are inclusive, while a PixelBox ends beyond its last pixel: 63 becomes 64.
    scissor = scissor & PixelBox{viewport.scissor_min_x, viewport.scissor_min_y, viewport.scissor_max_x + 1,
                                 viewport.scissor_max_y + 1};
  }
  multisamples = framebuffer.sample_count > 1 && state.get(State::kMultisample);
  shades_samples = multisamples && state.get(State::kPerSampleShading);
  needs_helpers = state.get(State::kNeedsWholeGroup) || state.get(State::kTextureCount) > 0;
  // Even with no test to run, forced early updates make the count precede the shader.
  counts_before_shading = tests == TestSchedule::Early ||
                          (tests == TestSchedule::Never && state.get(State::kUpdateTiming) == TestTiming::ForceEarly);
  // Without a shader, the program and the blend descriptors keep their defaults.
  if (state.get(State::kShader) == 0) return;

  program = ShaderProgram::load(memory, descriptor);
  set_special(program, isa::FauSlot::Sample, framebuffer.descriptor.get(FramebufferDescriptor::kSamplePositions));
  set_special(program, isa::FauSlot::FramebufferSize,
              kFramebufferWidth.encode(framebuffer.frame.x1) | kFramebufferHeight.encode(framebuffer.frame.y1));
  for (unsigned target = 0; target < blends.size(); ++target) {
    bool exists = target < framebuffer.targets.size();
    // Targets that the framebuffer lacks are switched off, so the shader finds a defined value in
    // each slot.
    blends[target] =
        exists ? read_blend(memory, descriptor.get(DrawDescriptor::kState), target) : BlendDescriptor::off();
    set_special(program, isa::blendDescriptorSlot(target), shader_half_of(blends[target]));
  }
}

}  // namespace quor::sim

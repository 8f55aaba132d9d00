// From quads to running warps.
#include "simulator/graphics/fragment/fragment_warp.h"

#include <utility>

#include "simulator/graphics/resources/lane_access.h"

namespace quor::sim {
namespace {

using namespace gpu;

constexpr BitField<uint16_t> kPixelX{0, 16}, kPixelY{16, 16};
constexpr unsigned kRegistersOfAMessage = 4;
constexpr unsigned kHalfBits = 16;

// Widens the mask to every quad with at least one lane in it. Lane 5 alone, 0x20, becomes 0xF0.
LaneMask whole_quads(LaneMask lanes) {
  LaneMask quads = 0;
  for (unsigned first = 0; first < kWarpWidth; first += kQuadSize) {
    if (extract_bits(lanes, first, kQuadSize)) quads |= low_mask(kQuadSize) << first;
  }
  return quads;
}

TextureWord preloaded_lookup(MessagePreload message) {
  TextureWord word =
      TextureWord().set(TextureWord::kOperation, TextureOperation::Sample).set(TextureWord::kDimensions, 2);
  word.set(TextureWord::kLodMode, message.get(MessagePreload::kZeroLod) ? LodMode::Zero : LodMode::Computed);
  return word.set(TextureWord::kResultFormat, TextureResultFormat::F32);
}

}  // namespace

// The interpolator keeps a reference to fragments_ and reads the pixel positions through it, so it
// sees each new quad without being told where the fragments are.
FragmentWarp::FragmentWarp(const JobEnvironment& environment, GpuMemory& memory, unsigned core_id,
                           const Framebuffer& framebuffer, TileBuffer& tile)
    : record_(environment.record),
      memory_(memory),
      framebuffer_(framebuffer),
      tile_(tile),
      core_(environment, memory, core_id),
      resources_(memory, DrawDescriptor()),
      interpolator_(memory, framebuffer, fragments_) {}

void FragmentWarp::begin_primitive(const RasterPrimitive& primitive) {
  // Binding is skipped while the draw stays the same. The comparison reads the previous primitive,
  // which must therefore still exist when the next one begins.
  if (!primitive_ || primitive_->draw != primitive.draw) resources_.bind(primitive.draw->descriptor);
  primitive_ = &primitive;
  interpolator_.begin_primitive(primitive);
  // draw() goes through primitive_, so this has to follow the assignment above. The tests are
  // built anew for each primitive.
  if (draw().tests != TestSchedule::Never) tests_.emplace(framebuffer_, primitive, tile_, memory_);
}

void FragmentWarp::add_quad(int x, int y, const QuadCoverage& coverage) {
  Coverage left = 0;
  for (unsigned i = 0; i < kQuadSize; ++i) {
    Fragment& fragment = fragments_[waiting_lanes_ + i];
    fragment = {x + int(i % 2), y + int(i / 2), coverage[i], {}, {}};
    // Keeps the coverage from before the tests, which the shader's sample word reports for
    // whole-pixel shading.
    raster_coverage_[waiting_lanes_ + i] = coverage[i];
    if (draw().tests == TestSchedule::Early) fragment.coverage = tests_->run(fragment);
    if (draw().tests == TestSchedule::PreviewAndLate) fragment.coverage = tests_->preview(fragment);
    if (counts_occlusion() && draw().counts_before_shading) passed_samples_ += std::popcount(fragment.coverage);
    left |= fragment.coverage;
  }
  // A quad with no sample left is not kept, and the next quad overwrites its lanes. One surviving
  // sample keeps all four lanes, since the others may be needed as helpers.
  if (left) waiting_lanes_ += kQuadSize;
  if (waiting_lanes_ == kWarpWidth) shade_waiting_quads();
}

uint64_t FragmentWarp::end_primitive() {
  // A lone quad is shaded in a half-empty warp, because a warp's fragments must all belong to the
  // current primitive.
  if (waiting_lanes_) shade_waiting_quads();
  return std::exchange(passed_samples_, 0);
}

void FragmentWarp::shade_waiting_quads() {
  // The masks are copied because shade() overwrites those of the fragments, and each later sample
  // needs the original ones. Lanes past the waiting quads stay zero and so are never live.
  std::array<Coverage, kWarpWidth> coverage{};
  Coverage any = 0;
  for (unsigned lane = 0; lane < waiting_lanes_; ++lane) any |= coverage[lane] = fragments_[lane].coverage;
  waiting_lanes_ = 0;
  // The lanes now hold other pixels, so weights from the last warp would be wrong even at equal
  // offsets.
  interpolator_.begin_warp();
  if (!draw().shades_samples) return shade(coverage, kAllSamples);
  for (unsigned sample : set_bits(any)) shade(coverage, sample);
}

void FragmentWarp::shade(const std::array<Coverage, kWarpWidth>& coverage, unsigned sample) {
  LaneMask live = 0;
  for (unsigned lane = 0; lane < kWarpWidth; ++lane) {
    // In a pass for sample 3, a coverage of 0b1010 becomes 0b1000, and a lane without that sample
    // is not live.
    fragments_[lane].coverage = sample == kAllSamples ? coverage[lane] : coverage[lane] & 1 << sample;
    live |= LaneMask{fragments_[lane].coverage != 0} << lane;
  }
  unsettled_ = live;
  if (draw().program.address) {
    // Helper lanes run with zero coverage, and the core is told which they are. The registers must
    // be loaded before the messages, which take their interpolation positions from the sample
    // word.
    LaneMask lanes = draw().needs_helpers ? whole_quads(live) : live;
    preload_registers(sample);
    preload_message(MessagePreload::from_bits(draw().state.get(RendererState::kFirstMessagePreload)), lanes, 0);
    preload_message(MessagePreload::from_bits(draw().state.get(RendererState::kSecondMessagePreload)), lanes,
                    kRegistersOfAMessage);
    core_.run(draw().program, lanes, resources_, this, lanes & ~live);
    if (record_) record_->last_fragment_shader.store(draw().program.address, std::memory_order_relaxed);
  }
  // Settles the lanes that have not yet written a colour. This also runs the late tests for a draw
  // without a program. Only then is the coverage final enough to count.
  settle(live, nullptr);
  if (!counts_occlusion() || draw().counts_before_shading) return;
  for (unsigned lane : set_bits(live)) passed_samples_ += std::popcount(fragments_[lane].coverage);
}

bool FragmentWarp::counts_occlusion() const {
  return draw().descriptor.get(DrawDescriptor::kOcclusionMode) != OcclusionMode::Off;
}

void FragmentWarp::preload_registers(unsigned sample) {
  RegisterFile& registers = core_.registers();
  registers[isa::preload::kReturnAddress] = Lanes{};
  registers[isa::preload::kPrimitiveId] = Lanes::all(primitive_->source.id);
  registers[isa::preload::kPrimitiveFlags] = Lanes::all(primitive_->back_facing);
  for (unsigned lane = 0; lane < kWarpWidth; ++lane) {
    const Fragment& fragment = fragments_[lane];
    // A helper lane, or a pass for one sample, reports the fragment's current coverage. Otherwise
    // the shader sees what was rasterised, including samples that early tests removed.
    Coverage rasterised = !fragment.coverage || sample != kAllSamples ? fragment.coverage : raster_coverage_[lane];
    bool center_is_inside = !rasterised || rasterised == framebuffer_.all_samples();
    SampleWord word = SampleWord().set(SampleWord::kRasterCoverage, rasterised);
    word.set(SampleWord::kSample, sample);
    // The centroid is the pixel's centre if all samples are covered, and else the lowest covered
    // one: 0b1100 gives sample 2. In a pass for one sample both branches name that sample.
    word.set(SampleWord::kCentroid, center_is_inside ? sample : std::countr_zero(rasterised));
    registers[isa::preload::kPixelPosition][lane] = kPixelX.encode(fragment.x) | kPixelY.encode(fragment.y);
    registers[isa::preload::kCoverage][lane] = fragment.coverage;
    registers[isa::preload::kSampleWord][lane] = word.bits;
  }
}

void FragmentWarp::preload_message(MessagePreload message, LaneMask lanes, unsigned first_register) {
  MessagePreload::Kind kind = message.get(MessagePreload::kKind);
  if (kind == MessagePreload::Kind::None) return;
  RegisterFile& registers = core_.registers();
  bool samples = kind == MessagePreload::Kind::TextureAtVarying;
  unsigned count = samples ? kChannelCount : message.get(MessagePreload::kComponentsMinus1) + 1;
  Components values{};
  interpolator_.interpolate({kAllLanes, InterpolationMode::Sample, registers[isa::preload::kSampleWord], count},
                            message.get(samples ? MessagePreload::kCoordinateVarying : MessagePreload::kVarying),
                            values);
  if (samples) {
    static constexpr RegisterFile kNoOperands{};
    // The coordinates are copied out because the lookup writes its result into the same array.
    Lanes s = values[0], t = values[1], index = Lanes::all(message.get(MessagePreload::kTextureAndSampler));
    resources_.texture({lanes, preloaded_lookup(message), s, t, index, index, kNoOperands.data()}, values);
  }

  for (unsigned i = 0; i < count; ++i) {
    if (!message.get(MessagePreload::kHalfResult)) {
      registers[first_register + i] = values[i];
      continue;
    }
    // Two halves share a register, the even component in the low bits. The even one overwrites the
    // register and the odd one is added, so the order matters: 1.0 and 0.5 are 0x3C00 and 0x3800
    // and make 0x38003C00.
    Lanes& pair = registers[first_register + i / 2];
    for (unsigned lane = 0; lane < kWarpWidth; ++lane) {
      uint32_t half = float_to_half(values[i].as_float(lane));
      pair[lane] = i % 2 ? pair[lane] | half << kHalfBits : half;
    }
  }
}

// Takes effect once for each lane, as the lane's bit is cleared at the end. The shader's mask is
// applied before the tests, so that samples it dropped do not take part in them. Null leaves the
// coverage as it is.
void FragmentWarp::settle(LaneMask lanes, const Lanes* shader_coverage) {
  if (shader_coverage) {
    for (unsigned lane : set_bits(lanes & unsettled_)) fragments_[lane].coverage &= (*shader_coverage)[lane];
  }
  if (draw().tests == TestSchedule::Late || draw().tests == TestSchedule::PreviewAndLate) {
    for (unsigned lane : set_bits(lanes & unsettled_)) fragments_[lane].coverage = tests_->run(fragments_[lane]);
  }
  unsettled_ &= ~lanes;
}

}  // namespace quor::sim

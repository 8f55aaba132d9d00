// What a running fragment shader or blend shader asks for.
#include "simulator/graphics/fragment/blending.h"
#include "simulator/graphics/fragment/fragment_warp.h"
#include "simulator/graphics/resources/lane_access.h"

namespace quor::sim {
namespace {

using namespace gpu;

constexpr uint64_t kCodeSegmentMask = ~uint64_t{UINT32_MAX};

// The tile buffer takes its coordinates modulo the tile's size.
std::pair<int, int> pixel_of(TileAddress address, const Fragment& fragment) {
  // The marker sits in the Y field alone, so an address that holds it has its X field ignored.
  if (address.get(TileAddress::kY) == TileAddress::kOwnPixel) return {fragment.x, fragment.y};
  return {address.get(TileAddress::kX), address.get(TileAddress::kY)};
}

uint8_t* local_storage_at(TileBuffer::Bytes& storage, uint32_t mask, const PixelCodec& codec) {
  // The word that elsewhere names samples carries a byte offset here. The check below counts the
  // whole encoded pixel, so a 4-byte format at offset 14 of 16 bytes faults although its first
  // byte would fit.
  unsigned offset = LocalStorageMask::kByteOffset.decode(mask);
  if (offset + codec.size() > storage.size())
    raise_fault(EventCode::DataInvalidFault, "byte %u is beyond the pixel local storage", offset);
  return storage.data() + offset;
}

}  // namespace

void FragmentWarp::interpolate(const InterpolationRequest& request, const Lanes& index, Components& result) {
  // Lanes that ask for the same varying are served together. If that is every requested lane, the
  // interpolator is told kAllLanes, which lets it write whole registers, and lanes outside the
  // request receive values as well.
  for_each_key(request.lanes, index, [&](uint32_t varying, LaneMask lanes) {
    interpolator_.interpolate({lanes == request.lanes ? kAllLanes : lanes, request.mode, request.sample, request.count},
                              varying, result);
  });
}

void FragmentWarp::interpolate_special(const InterpolationRequest& request, SpecialVarying which, Components& result) {
  interpolator_.interpolate_special(request, which, result);
}

void FragmentWarp::load_flat(LaneMask lanes, const Lanes& index, RegisterFormat format, unsigned, Components& result) {
  // A flat value depends on the varying and the primitive, not on the pixel, so one load serves
  // all lanes with the same index.
  for_each_key(lanes, index, [&](uint32_t varying, LaneMask same) {
    Texel value = interpolator_.load_flat(varying, value_type(format));
    for (unsigned lane : set_bits(same)) set_lane(result, lane, value);
  });
}

void FragmentWarp::discard(LaneMask lanes) {
  // The lane stays unsettled, but coverage is only ever narrowed while the shader runs, so nothing
  // brings these samples back.
  for (unsigned lane : set_bits(lanes)) fragments_[lane].coverage = 0;
}

void FragmentWarp::alpha_test(LaneMask lanes, const Lanes& alpha, Lanes& coverage) {
  bool alpha_covers = draw().multisamples && draw().state.get(RendererState::kAlphaToCoverage);
  for (unsigned lane : set_bits(lanes)) {
    Coverage& kept = fragments_[lane].coverage;
    kept &= coverage[lane];
    // Alpha turns into a count of samples, rounded to nearest and taken from sample 0 upwards.
    // With 4 samples an alpha of 0.5 gives 2.5, cut to 2, which keeps at most samples 0 and 1.
    if (alpha_covers)
      kept &= low_mask(clamp_number(alpha.as_float(lane), 0.0f, 1.0f) * framebuffer_.sample_count + 0.5f);
    coverage[lane] = kept;
  }
}

// The tests themselves wait until a colour is written or the shader ends. They read and may write the depth and the
// stencil samples of the fragment, which the message holds so until it completes.
void FragmentWarp::emit_depth_stencil(LaneMask lanes, const Lanes* depth, const Lanes* stencil, Lanes& coverage) {
  for (unsigned lane : set_bits(lanes)) {
    Fragment& fragment = fragments_[lane];
    // A null pointer means that the shader does not replace this value, and the fragment keeps
    // what it had.
    if (depth) fragment.depth = depth->as_float(lane);
    if (stencil) fragment.stencil = (*stencil)[lane];
    // Narrowing comes before the notes, so only samples that are still covered are held. The
    // shader gets the narrowed mask back in its own register.
    coverage[lane] = fragment.coverage &= coverage[lane];
    note_samples(tile_.depths(fragment.x, fragment.y), fragment.coverage, Access::Read | Access::Write);
    note_samples(tile_.stencils(fragment.x, fragment.y), fragment.coverage, Access::Read | Access::Write);
  }
}

// The mask may name more samples than the framebuffer has, so it is cut down first. Without
// deferral the blender works on the tile itself. Otherwise it blends into a copy, and only the
// covered samples are stored from there, because the other entries must not overwrite the tile.
void FragmentWarp::blend_samples(const Blender& blender, Texel source, TileBuffer::Bytes* samples, Coverage coverage) {
  coverage &= framebuffer_.all_samples();
  if (!memory_.defers()) return blender.write(source, samples, coverage);
  std::array<TileBuffer::Bytes, kMaxSamples> written;
  std::copy_n(samples, framebuffer_.sample_count, written.begin());
  blender.write(source, written.data(), coverage);
  for (unsigned sample : set_bits(coverage))
    memory_.store(samples[sample].data(), written[sample].data(), sizeof written[sample]);
}

// A blend descriptor in shader mode names no target, but the draw's descriptor that it equals tells whose pixel the
// blend shader reads and writes. One that equals no target's, or that two targets share, holds nothing.
std::optional<unsigned> FragmentWarp::target_of_blend_shader(uint64_t descriptor) const {
  std::optional<unsigned> found;
  for (unsigned index = 0; index < framebuffer_.targets.size(); ++index) {
    if (shader_half_of(draw().blends[index]) != descriptor) continue;
    // With two equal descriptors the target cannot be told, so the search gives up instead of
    // taking the first match.
    if (found) return std::nullopt;
    found = index;
  }
  return found;
}

// This only records the accesses and changes no pixel. The caller settles the lanes first, so
// samples that failed a late test are not held.
void FragmentWarp::hold_blended_pixels(LaneMask lanes, uint64_t descriptor, const Lanes& coverage) {
  std::optional<unsigned> target = target_of_blend_shader(descriptor);
  if (!target) return;
  for (unsigned lane : set_bits(lanes)) {
    const Fragment& fragment = fragments_[lane];
    note_samples(tile_.colors(*target, fragment.x, fragment.y), fragment.coverage & coverage[lane],
                 Access::Read | Access::Write);
  }
}

const ColorTarget& FragmentWarp::color_target(unsigned index) const {
  if (index >= framebuffer_.targets.size())
    raise_fault(EventCode::DataInvalidFault, "the framebuffer has no render target %u", index);
  return framebuffer_.targets[index];
}

// Returns 0 when the blend is complete, or else the address of the blend shader that has still to
// run. Settling comes first, even for a mode of Off, so that the late tests have decided the
// coverage before a colour changes.
uint64_t FragmentWarp::blend(LaneMask lanes, uint64_t descriptor, RegisterFormat format, const Components& color,
                             const Lanes& coverage) {
  settle(lanes, &coverage);
  BlendDescriptor given = from_shader_half(descriptor);
  BlendMode mode = given.get(BlendDescriptor::kMode);
  if (mode == BlendMode::Off) return 0;
  if (mode == BlendMode::Shader) {
    hold_blended_pixels(lanes, descriptor, coverage);
    // The descriptor gives the low part of the address and the fragment program the upper 32 bits.
    // A program at 0x700001000 and a shader address of 0x2000 make 0x700002000.
    uint64_t shader = (draw().program.address & kCodeSegmentMask) | given.shader_address();
    if (record_) record_->last_blend_shader.store(shader, std::memory_order_relaxed);
    return shader;
  }

  unsigned index = given.get(BlendDescriptor::kTarget);
  // This lookup faults on a target that does not exist, so it has to precede the use of the index
  // on the draw's blends.
  const ColorTarget& target = color_target(index);
  ValueType type = value_type(format);
  // The shader hands over half a descriptor. If it equals the half of the draw's own, the blender
  // is built from the draw's complete descriptor. Otherwise only the conversion in the given half
  // is available.
  bool is_the_draws_own = descriptor == shader_half_of(draw().blends[index]);
  Blender blender =
      is_the_draws_own ? Blender(target, draw().blends[index], type) : Blender(target, given.conversion(), type);
  for (unsigned lane : set_bits(lanes)) {
    const Fragment& fragment = fragments_[lane];
    TileBuffer::Bytes* samples = tile_.colors(index, fragment.x, fragment.y);
    // The shader's mask is applied again because settle() narrows a lane only the first time. A
    // second blend from the same lane may bring a different mask.
    note_samples(samples, fragment.coverage & coverage[lane], Access::Read | Access::Write);
    blend_samples(blender, get_lane(color, lane, kChannelCount, type), samples, fragment.coverage & coverage[lane]);
  }
  return 0;
}

void FragmentWarp::store_blended(const TileRequest& request, const Components& color) {
  Lanes addresses;
  // Here the request's pixel word holds just the target. Each lane gets an address for its own
  // pixel and for the samples of its mask. Filling all lanes is harmless, since store_tile() looks
  // only at the requested ones.
  for (unsigned lane = 0; lane < kWarpWidth; ++lane) {
    TileAddress address =
        TileAddress().set(TileAddress::kTarget, request.pixel[lane]).set(TileAddress::kY, TileAddress::kOwnPixel);
    addresses[lane] = address.set(TileAddress::kSample, TileAddress::kSamplesOfMask).bits;
  }
  store_tile({request.lanes, addresses, request.coverage, request.conversion, request.format, request.count}, color);
}

Texel FragmentWarp::load_from_tile(const TileRequest& request, unsigned lane) {
  auto address = TileAddress::from_bits(request.pixel[lane]);
  auto conversion = TileConversion::from_bits(request.conversion[lane]);
  auto [x, y] = pixel_of(address, fragments_[lane]);
  ValueType type = value_type(request.format);
  unsigned target = address.get(TileAddress::kTarget), sample = address.get(TileAddress::kSample);

  // For this target the sample field holds the index of a colour target, so the case must come
  // before any that reads the field as a sample. The lookup is made for its range fault alone.
  if (target == TileAddress::kAllSamplesEqualTarget) {
    color_target(sample);
    const TileBuffer::Bytes* samples = tile_.colors(sample, x, y);
    note_tile(samples, framebuffer_.sample_count, Access::Read);
    // Compares each sample with the one before it and yields 1 if all match, else 0. A single
    // sample leaves nothing to compare and yields 1.
    return Texel{std::equal(samples + 1, samples + framebuffer_.sample_count, samples)};
  }
  if (sample == TileAddress::kLocalStorageSample) {
    PixelCodec codec(conversion.format());
    const uint8_t* storage = local_storage_at(tile_.local_storage(x, y), request.coverage[lane], codec);
    note_tile(storage, codec.size(), Access::Read);
    return codec.decode(storage, type);
  }
  // A load returns one sample, the lowest in the mask. An empty mask counts 32 zeros, which the
  // modulo brings back into range: 32 % 4 is sample 0.
  if (sample == TileAddress::kSamplesOfMask) sample = std::countr_zero(request.coverage[lane]);
  sample %= framebuffer_.sample_count;
  if (target == TileAddress::kDepthTarget) {
    note_tile(tile_.depths(x, y) + sample, 1, Access::Read);
    return as_texel(Color{framebuffer_.decode_depth(tile_.depths(x, y)[sample])});
  }
  if (target == TileAddress::kStencilTarget) {
    note_tile(tile_.stencils(x, y) + sample, 1, Access::Read);
    return Texel{tile_.stencils(x, y)[sample]};
  }
  // Unlike a blend, a load from a target that the framebuffer lacks gives an empty texel and does
  // not fault.
  if (target >= framebuffer_.targets.size()) return Texel{};
  const TileBuffer::Bytes* color = tile_.colors(target, x, y) + sample;
  note_tile(color, 1, Access::Read);
  return tile_codec(framebuffer_.targets[target], conversion, type).decode(color->data(), type);
}

void FragmentWarp::load_tile(const TileRequest& request, Components& result) {
  for (unsigned lane : set_bits(request.lanes)) set_lane(result, lane, load_from_tile(request, lane));
}

void FragmentWarp::store_tile(const TileRequest& request, const Components& value) {
  // The late tests must narrow the coverage before it is read below. Lanes that a blend has
  // already settled are passed over.
  settle(request.lanes, nullptr);
  ValueType type = value_type(request.format);
  for (unsigned lane : set_bits(request.lanes)) {
    auto address = TileAddress::from_bits(request.pixel[lane]);
    auto conversion = TileConversion::from_bits(request.conversion[lane]);
    auto [x, y] = pixel_of(address, fragments_[lane]);
    unsigned target = address.get(TileAddress::kTarget), sample = address.get(TileAddress::kSample);
    Coverage coverage = fragments_[lane].coverage & request.coverage[lane];
    Texel texel = get_lane(value, lane, request.count, type);

    if (sample == TileAddress::kLocalStorageSample) {
      PixelCodec codec(conversion.format());
      uint8_t* storage = local_storage_at(tile_.local_storage(x, y), request.coverage[lane], codec);
      note_tile(storage, codec.size(), Access::Write);
      // The offset check and the note come before this test, so a bad offset faults even for a
      // lane that covers nothing.
      if (!coverage) continue;
      std::array<uint8_t, kMaxPixelBytes> encoded;
      codec.encode(texel, type, encoded.data(), !conversion.get(TileConversion::kRaw));
      memory_.store(storage, encoded.data(), codec.size());
    } else if (target < framebuffer_.targets.size()) {
      // A store to one named sample ignores the request's mask and asks only whether the fragment
      // covers that sample. With 4 samples, sample 5 wraps to 1 and tests bit 1.
      if (sample != TileAddress::kSamplesOfMask)
        coverage = fragments_[lane].coverage & 1 << sample % framebuffer_.sample_count;
      TileBuffer::Bytes* samples = tile_.colors(target, x, y);
      note_samples(samples, coverage, Access::Write);
      blend_samples(Blender(framebuffer_.targets[target], conversion, type), texel, samples, coverage);
    }
  }
}

}  // namespace quor::sim

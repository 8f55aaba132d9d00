/*
 * Answers a texture message by grouping its lanes by texture index and then, unless the message is
 * a plain fetch, by sampler index, so that each descriptor is looked up once for all lanes that
 * share it. Plain fetches take texels straight from the texture, while the other operations build
 * a sampler for the group and go through one switch. Textures stay in a map between messages,
 * keyed by descriptor address, but sampler descriptors are read from GPU memory again each time.
 * Results are written lane by lane, so lanes outside the request keep what they held.
 */
#include "simulator/graphics/texture/texture_unit.h"

#include <cinttypes>
#include <utility>

#include "simulator/graphics/resources/lane_access.h"
#include "simulator/graphics/texture/sampler.h"

namespace quor::sim {
namespace {

using namespace gpu;

// Bounds the memory that decoded blocks take in a job of very many textures.
constexpr size_t kMostKeptTextures = 256;
constexpr unsigned kWordBits = 32;

ValueType result_type(TextureWord word) {
  // This relies on the order of the enumerators: everything up to F32 counts as float, everything
  // after it as integer.
  return word.get(TextureWord::kResultFormat) <= TextureResultFormat::F32 ? ValueType::Float : ValueType::Integer;
}

// What lies outside the texture reads as zero, and so does a sample beyond those of a multisampled image. An image of
// one sample gives that for every sample.
Texel fetch(Texture& texture, const TextureOperands& operands, unsigned lane, ValueType type) {
  TexelPosition position = operands.position(lane);
  // A level of -1 becomes 4294967295 as an unsigned number, so the single comparison with the
  // level count below rejects negative levels too.
  unsigned level = static_cast<int>(operands.lod(lane)), layer = operands.lookup(lane).layer;
  unsigned samples = texture.images_per_layer(), sample = samples == 1 ? 0 : operands.sample(lane);
  Texel components{};
  if (level < texture.level_count() && layer < texture.layer_count() && sample < samples) {
    const TextureImage& image = texture.image(layer, sample, level);
    // Positions are signed and are compared with the size of the chosen level, not of the base
    // level. Texture::read relies on this check, as it expects a texel inside the image.
    auto is_inside = [&](unsigned axis) { return position[axis] >= 0 && position[axis] < image.size[axis]; };
    if (is_inside(0) && is_inside(1) && is_inside(2))
      components = texture.read(image, position[0], position[1], position[2], type);
  }
  // The sRGB conversion works on components, so it has to come before the swizzle reorders them.
  // Texels outside the image take this path as well, and the swizzle applies to their zeros.
  if (type == ValueType::Float && texture.fetch_decodes_srgb()) components = texture.decode_srgb(components);
  return select_channels(components, texture.selection(), type);
}

void filter(const Sampler& sampler, const TextureOperands& operands, LodMode mode, LaneMask lanes, Components& result) {
  // The comparison relies on GradientDescriptor being the lowest known mode.
  if (mode < LodMode::GradientDescriptor)
    raise_fault(EventCode::DataInvalidFault, "a texture message has the unknown mode %u", to_underlying(mode));
  Footprint of_quad;
  // No lane's quad number reaches kWarpWidth, so the first lane finds no match and computes its
  // footprint.
  unsigned known_quad = kWarpWidth;
  for (unsigned lane : set_bits(lanes)) {
    if ((mode == LodMode::Computed || mode == LodMode::Bias) &&
        std::exchange(known_quad, lane / kQuadSize) != lane / kQuadSize) {
      // The lanes of a quad share their gradients, so the footprint is computed when the quad
      // changes and kept for the next lanes. With quads of four, lanes 4 to 7 all use the one
      // computed for lane 4.
      of_quad = sampler.footprint(operands.computed_gradients(lane));
    }
    // This is a copy, so the level that is added below for one lane does not leak into the other
    // lanes of its quad.
    Footprint footprint =
        mode == LodMode::GradientDescriptor ? Footprint::from(operands.gradient_descriptor(lane)) : of_quad;
    if (mode == LodMode::Explicit || mode == LodMode::Bias) footprint.lod += operands.lod(lane);
    set_lane(result, lane, sampler.sample(operands.lookup(lane), footprint));
  }
}

Texel describe_footprint(const Sampler& sampler, const Gradients& gradients) {
  uint64_t bits = sampler.footprint(gradients).descriptor().bits;
  // The low word goes first: 0x0000000200000001 gives the channels 1 and 2.
  return Texel{uint32_t(bits), uint32_t(bits >> kWordBits), 0, 0};
}

void use_sampler(const Sampler& sampler, TextureWord word, const TextureOperands& operands, LaneMask lanes,
                 Components& result) {
  auto answer = [&](auto value_of) {
    for (unsigned lane : set_bits(lanes)) set_lane(result, lane, value_of(lane));
  };
  switch (TextureOperation operation = word.get(TextureWord::kOperation)) {
    case TextureOperation::Sample: return filter(sampler, operands, word.get(TextureWord::kLodMode), lanes, result);
    case TextureOperation::Fetch:
      return answer([&](unsigned lane) {
        // Plain fetches never get here, because serve answers them itself. The remainder picks the
        // component to gather: with four channels, mode 6 gives component 2.
        return sampler.gather(operands.lookup(lane), to_underlying(word.get(TextureWord::kFetchMode)) % kChannelCount);
      });
    case TextureOperation::GradientsGiven:
      return answer([&](unsigned lane) { return describe_footprint(sampler, operands.given_gradients(lane)); });
    case TextureOperation::GradientsComputed:
      return answer([&](unsigned lane) { return describe_footprint(sampler, operands.computed_gradients(lane)); });
    default: raise_fault(EventCode::DataInvalidFault, "unknown texture operation %u", to_underlying(operation));
  }
}

}  // namespace

Texture& TextureUnit::texture_at(Address descriptor) {
  // The check comes before the insertion, so up to 257 textures are held. Clearing destroys them
  // all, so a returned reference is good only until the next call.
  if (textures_.size() > kMostKeptTextures) textures_.clear();
  // An existing entry is returned as it is. A Texture is constructed from the descriptor only when
  // the address is new.
  return textures_.try_emplace(descriptor, memory_, descriptor).first->second;
}

SamplerDescriptor TextureUnit::sampler_at(Address descriptor) {
  auto sampler = memory_.read<SamplerDescriptor>(descriptor, "sampler descriptor");
  if (sampler.get(SamplerDescriptor::kType) != DescriptorType::Sampler) {
    raise_fault(EventCode::DataInvalidFault, "there is no sampler descriptor at 0x%" PRIx64, descriptor);
  }
  return sampler;
}

void TextureUnit::serve(const DrawDescriptor& draw, const TextureRequest& request, Components& result) {
  TextureWord word = request.word;
  TextureOperands operands(request);
  // Gathers share the Fetch operation but have modes from GatherRed on, and they need a sampler.
  bool fetches = word.get(TextureWord::kOperation) == TextureOperation::Fetch &&
                 word.get(TextureWord::kFetchMode) < FetchMode::GatherRed;
  for_each_key(request.lanes, request.texture, [&](uint64_t texture_index, LaneMask texture_lanes) {
    Texture& texture = texture_at(draw.get(DrawDescriptor::kTextures) + texture_index * sizeof(TextureDescriptor));
    if (fetches) {
      for (unsigned lane : set_bits(texture_lanes))
        set_lane(result, lane, fetch(texture, operands, lane, result_type(word)));
      return;
    }
    for_each_key(texture_lanes, request.sampler, [&](uint64_t sampler_index, LaneMask lanes) {
      SamplerDescriptor descriptor =
          sampler_at(draw.get(DrawDescriptor::kSamplers) + sampler_index * sizeof(SamplerDescriptor));
      // The temporary Sampler lives until use_sampler returns, and its texture stays in the map
      // meanwhile, as texture_at is not called again before the next texture index.
      use_sampler(Sampler(texture, descriptor, operands, result_type(word), word.get(TextureWord::kCompare)), word,
                  operands, lanes, result);
    });
  });
}

}  // namespace quor::sim

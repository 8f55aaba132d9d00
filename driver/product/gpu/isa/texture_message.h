#pragma once

#include <optional>

#include "gpu/descriptors/shader_words.h"

namespace quor::gpu::isa {

// The `word` operand of TEXC and TEXC_STAGED. The staging registers hold the texture index and then the sampler index,
// as far as the word does not, and then the further operands that TextureWord lists.
struct TextureMessageWord : BitWord<TextureMessageWord> {
  // With kSmallTexture, kIndexMode is the texture and kIndex the sampler.
  enum class IndexMode : uint8_t { Same = 0xc, SamplerStaged = 0xd, TextureStaged = 0xe, BothStaged = 0xf };
  static constexpr BitField<IndexMode> kIndexMode{0, 4};
  static constexpr BitField<unsigned> kIndex{4, 7};
  static constexpr BitField<bool> kSmallTexture{11};
  static constexpr BitField<bool> kExtraCoordinate{23};
  static constexpr BitField<unsigned> kWriteMask{28, 4};
  static constexpr uint32_t kSharedWithTextureWord = 0x0f7ff000;

  // An index that is not given, or too large, must be staged: ask texture() and sampler() afterwards.
  static constexpr TextureMessageWord make(TextureWord word, std::optional<uint64_t> texture,
                                           std::optional<uint64_t> sampler, unsigned write_mask) {
    TextureMessageWord message = from_bits(word.bits & kSharedWithTextureWord);
    message.set(kExtraCoordinate, word.get(TextureWord::kExtraCoordinate)).set(kWriteMask, write_mask);
    bool has_texture = texture && *texture <= kIndex.max();
    if (!sampler || *sampler > kIndex.max()) {
      if (!has_texture) return message.set(kIndexMode, IndexMode::BothStaged);
      return message.set(kIndexMode, IndexMode::SamplerStaged).set(kIndex, *texture);
    }
    message.set(kIndex, *sampler);
    if (texture == sampler) return message.set(kIndexMode, IndexMode::Same);
    if (!has_texture || *texture > kIndexMode.max()) return message.set(kIndexMode, IndexMode::TextureStaged);
    return message.set(kSmallTexture, true).set(kIndexMode, IndexMode(*texture));
  }

  constexpr TextureWord operation() const {
    return TextureWord::from_bits(bits & kSharedWithTextureWord).set(TextureWord::kExtraCoordinate, get(kExtraCoordinate));
  }

  // Nothing for an index that is staged.
  constexpr std::optional<unsigned> texture() const {
    if (get(kSmallTexture)) return to_underlying(get(kIndexMode));
    return is_staged(IndexMode::TextureStaged) ? std::nullopt : std::optional(get(kIndex));
  }
  constexpr std::optional<unsigned> sampler() const {
    return !get(kSmallTexture) && is_staged(IndexMode::SamplerStaged) ? std::nullopt : std::optional(get(kIndex));
  }

 private:
  constexpr bool is_staged(IndexMode alone) const {
    return get(kIndexMode) == alone || get(kIndexMode) == IndexMode::BothStaged;
  }
};

}  // namespace quor::gpu::isa

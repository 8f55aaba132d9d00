// The two halves of a blend factor.
#pragma once

#include "cblend/blend_state.h"

namespace quor {

enum class FactorGroup : uint8_t {
  Plain,
  SrcColor,
  DstColor,
  SrcAlpha,
  DstAlpha,
  ConstantAlpha,
  ConstantColor,
  Saturate
};
enum class FactorVariant : uint8_t { Zero, One, Value, OneMinusValue };

inline constexpr BitField<FactorVariant> kFactorVariant{0, 2};
inline constexpr BitField<FactorGroup> kFactorGroup{2, 3};

constexpr FactorGroup group_of(BlendFactor factor) { return kFactorGroup.decode(to_underlying(factor)); }
constexpr FactorVariant variant_of(BlendFactor factor) { return kFactorVariant.decode(to_underlying(factor)); }
constexpr bool is_inverted(BlendFactor factor) { return to_underlying(factor) & 1; }

constexpr bool reads_destination(const cblend_function& function) {
  FactorGroup source = group_of(function.source);
  return function.equation >= BlendEquation::Min || function.destination != BlendFactor::Zero ||
         source == FactorGroup::DstColor || source == FactorGroup::DstAlpha || source == FactorGroup::Saturate;
}

// The constant as the target's format can hold it.
float clamp_constant(const cblend_target_class& target, float value);

void cblend_classify(cblend_state& state);

// Fills in the encodings. False when the state needs a blend shader.
bool cblend_state_try_fixed(cblend_state& state);
// The constant as the descriptor holds it.
uint16_t cblend_state_pack_fixed(const cblend_state& state);

}  // namespace quor

// The features in which GPU products differ, and the lists ("+name,-name") that override them.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace quor::gpu {

enum class Feature : uint8_t {
#define QUOR_GPU_FEATURE(name) name,
#include "gpu/products/features.def"
#undef QUOR_GPU_FEATURE
  Unknown,
};
inline constexpr unsigned kFeatureCount = static_cast<unsigned>(Feature::Unknown);

struct cmpbep_hw_features {
  static constexpr unsigned kWordBits = 32;
  uint32_t words[3] = {};

  constexpr bool has(Feature feature) const {
    auto bit = static_cast<unsigned>(feature);
    return words[bit / kWordBits] >> bit % kWordBits & 1;
  }
  constexpr void set(Feature feature, bool on = true) {
    auto bit = static_cast<unsigned>(feature);
    uint32_t mask = uint32_t{1} << bit % kWordBits;
    uint32_t& word = words[bit / kWordBits];
    word = on ? word | mask : word & ~mask;
  }
  constexpr cmpbep_hw_features with(std::initializer_list<Feature> features) const {
    cmpbep_hw_features result = *this;
    for (Feature feature : features) result.set(feature);
    return result;
  }
  constexpr bool operator==(const cmpbep_hw_features&) const = default;
};
static_assert(sizeof(cmpbep_hw_features) == 12);

// The default set of `gpu_id` (empty if it is unknown), changed by `overrides`, which may be null. In an entry of the
// list "+" sets the feature and any other first character clears it.
void cmpbep_hw_init_features(cmpbep_hw_features& features, uint32_t gpu_id, const char* overrides);

constexpr bool cmpbep_hw_has_feature(const cmpbep_hw_features& features, Feature feature) {
  return features.has(feature);
}

constexpr bool cmpbep_hw_has_shader_resource_tables(const cmpbep_hw_features& features) {
  return features.has(Feature::ShaderResourceTables);
}

constexpr unsigned cmpbep_hw_get_warp_width(const cmpbep_hw_features& features) {
  if (features.has(Feature::Arch_WarpWidth4)) return 4;
  return features.has(Feature::Arch_WarpWidth8) ? 8 : 16;
}

const char* cmpbep_hw_feature_name(Feature feature);

// `name` ends at a comma or NUL, and its case does not matter.
Feature cmpbep_hw_feature_from_name(const char* name);

// The first entry of the list that has no sign or an unknown name; null if there is none.
const char* cmpbep_hw_find_unknown_feature(const char* overrides);

// "Feature" + the name of the first set feature from `position` on, which moves past it. Null at the end.
const char* cmpbep_hw_next_llvm_feature_name(const cmpbep_hw_features& features, unsigned& position);

// Compares two items of comma-separated lists, ignoring case.
bool cmpbep_hw_item_equal(const char* a, const char* b);

}  // namespace quor::gpu

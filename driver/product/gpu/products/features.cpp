#include "gpu/products/features.h"

#include <strings.h>

#include <cstring>

#include "gpu/products/products.h"

namespace quor::gpu {
namespace {

#define LLVM_PREFIX "Feature"
constexpr const char* kLlvmNames[] = {
#define QUOR_GPU_FEATURE(name) LLVM_PREFIX #name,
#include "gpu/products/features.def"
#undef QUOR_GPU_FEATURE
};
constexpr size_t kLlvmPrefixLength = sizeof LLVM_PREFIX - 1;

size_t item_length(const char* item) { return std::strcspn(item, ","); }

// The entry after `entry`, whose first character is its sign whatever it is; null if `entry` is the last.
const char* next_entry(const char* entry) {
  const char* end = entry + 1 + item_length(entry + 1);
  return *end ? end + 1 : nullptr;
}

}  // namespace

void cmpbep_hw_init_features(cmpbep_hw_features& features, uint32_t gpu_id, const char* overrides) {
  const ProductRevision* revision = find_product_revision(gpu_id);
  features = revision ? revision->features : cmpbep_hw_features{};
  for (const char* entry = overrides; entry && *entry; entry = next_entry(entry)) {
    features.set(cmpbep_hw_feature_from_name(entry + 1), *entry == '+');
  }
}

const char* cmpbep_hw_feature_name(Feature feature) {
  return feature == Feature::Unknown ? "" : kLlvmNames[static_cast<unsigned>(feature)] + kLlvmPrefixLength;
}

Feature cmpbep_hw_feature_from_name(const char* name) {
  for (unsigned bit = 0; name && bit < kFeatureCount; ++bit) {
    auto feature = static_cast<Feature>(bit);
    if (cmpbep_hw_item_equal(name, cmpbep_hw_feature_name(feature))) return feature;
  }
  return Feature::Unknown;
}

const char* cmpbep_hw_find_unknown_feature(const char* overrides) {
  if (!overrides || !*overrides) return nullptr;
  for (const char* entry = overrides; entry; entry = next_entry(entry)) {
    bool has_sign = *entry == '+' || *entry == '-';
    if (!has_sign || cmpbep_hw_feature_from_name(entry + 1) == Feature::Unknown) return entry;
  }
  return nullptr;
}

const char* cmpbep_hw_next_llvm_feature_name(const cmpbep_hw_features& features, unsigned& position) {
  while (position < kFeatureCount) {
    unsigned bit = position++;
    if (features.has(static_cast<Feature>(bit))) return kLlvmNames[bit];
  }
  return nullptr;
}

bool cmpbep_hw_item_equal(const char* a, const char* b) {
  size_t length = item_length(a);
  return length == item_length(b) && strncasecmp(a, b, length) == 0;
}

}  // namespace quor::gpu

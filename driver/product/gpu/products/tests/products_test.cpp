/*
 * Checks the lookups of product revisions and the handling of feature override lists against fixed
 * values. An id of 0 selects the default revision.
 */
#include "gpu/products/products.h"

#include <gtest/gtest.h>

namespace quor::gpu {
namespace {

TEST(Products, KnowsTheDefaultRevision) {
  cmpbep_hw_features features;
  cmpbep_hw_init_features(features, 0, nullptr);
  EXPECT_EQ(features, (cmpbep_hw_features{{0xc0108283, 0x8040c000, 0x000023c4}}));
  EXPECT_EQ(cmpbep_hw_get_warp_width(features), 8u);
  EXPECT_STREQ(cmpbep_hw_get_revision_name(0x120100), "lanner.r1p0");
  EXPECT_TRUE(cmpbep_hw_has_issue(0x120000, HwIssue::SplitSkippedMessages));
  EXPECT_FALSE(cmpbep_hw_has_issue(0x120100, HwIssue::SplitSkippedMessages));
  EXPECT_EQ(product_revisions().size(), 31u);

  // An unknown id clears the set that the earlier call filled, so the same object can be passed
  // again without a reset.
  cmpbep_hw_init_features(features, 0x990000, nullptr);
  EXPECT_EQ(features, cmpbep_hw_features{});
  EXPECT_STREQ(cmpbep_hw_get_revision_name(0x990000), "");
}

TEST(Products, AppliesAndChecksOverrideLists) {
  cmpbep_hw_features features;
  // The names also match in a different case. Removing one width feature and adding the other
  // moves the width from 8 to 16.
  cmpbep_hw_init_features(features, 0, "+layeredrendering,-Arch_WarpWidth8,+Arch_WarpWidth,");
  EXPECT_TRUE(features.has(Feature::LayeredRendering));
  EXPECT_EQ(cmpbep_hw_get_warp_width(features), 16u);

  EXPECT_EQ(cmpbep_hw_find_unknown_feature("+SubpassFusion,-MallocedIDVS"), nullptr);
  // An entry without a sign is reported, although the same name with a sign was applied above.
  EXPECT_STREQ(cmpbep_hw_find_unknown_feature("+SubpassFusion,LayeredRendering"), "LayeredRendering");
  EXPECT_STREQ(cmpbep_hw_find_unknown_feature("+SubpassFusion,"), "");

  unsigned position = 2;
  EXPECT_STREQ(cmpbep_hw_next_llvm_feature_name(features, position), "FeatureFamily_vestrel");
}

}  // namespace
}  // namespace quor::gpu

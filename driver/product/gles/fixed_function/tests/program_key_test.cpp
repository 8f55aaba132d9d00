/*
 * Checks how fragment and vertex keys hash and compare, against hash values fixed in advance and
 * by altering one field of a key at a time. Fragment keys start from a helper that marks chosen
 * units active, and the tests fill in stage words on top. The rule they hold to is that the stage
 * words of an inactive unit count in neither the hash nor the comparison.
 */
#include "gles/fixed_function/program_key.h"

#include <gtest/gtest.h>

namespace quor {
namespace {

using Fragment0 = gles1_fragment_word0;

// The stage words are left as a new key has them, so a test sets those it needs.
gles1_fragment_key key_with_units(std::initializer_list<unsigned> units) {
  gles1_fragment_key key;
  key.word0.set(Fragment0::kPrimarySource, Gles1Source::PrimaryColor)
      .set(Fragment0::kFinalSource, Gles1Source::Previous);
  key.word1.set(gles1_fragment_word1::kAlphaFunction, kAlwaysPasses);
  for (unsigned unit : units) key.word0.set(Fragment0::unit(unit), Fragment0::kActiveUnit);
  return key;
}

// The expected values are 32-bit FNV-1 of the words' bytes, worked out apart from the driver.
TEST(FixedFunctionKeys, HashTheWordsOfActiveUnitsOnly) {
  EXPECT_EQ(gles1_fragment_key_hash(key_with_units({})), 0xFEA47FB1u);
  gles1_fragment_key key = key_with_units({0, 2});
  key.color(0).bits = 0x01020304;
  key.alpha(0).bits = 0x05060708;
  key.color(2).bits = 0x0A0B0C0D;
  key.alpha(2).bits = 0x11121314;
  EXPECT_EQ(gles1_fragment_key_hash(key), 0x62D3840Cu);
  gles1_vertex_key vertex;
  vertex.word0.bits = 0x4006;
  vertex.word1.bits = 1;
  EXPECT_EQ(gles1_vertex_key_hash(vertex), 0x0D7C91F8u);
}

// Equality and hash have to agree: two equal keys with different hashes would not find each other
// in a lookup by hash.
TEST(FixedFunctionKeys, CompareWhatTheyHash) {
  const gles1_fragment_key base = key_with_units({1});
  const struct {
    const char* change;
    void (*apply)(gles1_fragment_key&);
    bool is_equal;
  } cases[] = {
      {"an inactive unit's stage", [](gles1_fragment_key& key) { key.color(3).bits = 1; }, true},
      {"the point coverage size", [](gles1_fragment_key& key) { key.point_coverage_size = 0x3F800000; }, true},
      {"an active unit's stage", [](gles1_fragment_key& key) { key.alpha(1).bits = 1; }, false},
      {"word 1", [](gles1_fragment_key& key) { key.word1.set(gles1_fragment_word1::kAlphaFunction, 0); }, false},
      {"the fog mode", [](gles1_fragment_key& key) { key.word0.set(Fragment0::kFogMode, 2); }, false},
  };
  // Each case alters a fresh copy of the base, so changes do not add up. Only unit 1 is active
  // there, which is why color(3) is ignored and alpha(1) counts.
  for (const auto& [change, apply, is_equal] : cases) {
    gles1_fragment_key changed = base;
    apply(changed);
    EXPECT_EQ(gles1_fragment_key_equal(base, changed), is_equal) << change;
    EXPECT_EQ(gles1_fragment_key_hash(base) == gles1_fragment_key_hash(changed), is_equal) << change;
  }
}

TEST(FixedFunctionKeys, AProgramOfEqualHashesHashesToOne) {
  // Equal hashes would cancel out to 0 under an exclusive or; 1 is expected in its place.
  EXPECT_EQ(gles1_program_hash(0x1234, 0x1234), 1u);
  EXPECT_EQ(gles1_program_hash(0x1234, 0x1000), 0x0234u);
}

}  // namespace
}  // namespace quor

// The hashes of the keys, which the caches file their programs under.

#include "cutils/fnv.h"
#include "gles/fixed_function/program_key.h"

namespace quor {

// ---- Hashes

namespace {

// Turns vertex and fragment keys into 32-bit FNV-1 hashes and compares fragment keys. A fragment
// key's hash starts from its two words and goes on through the stage words of the active units.
// Equality leaves out the inactive units as well, so what an unused unit holds does not split one
// program into two. The hashes of a vertex and a fragment key are then combined into one for the
// pair.
uint32_t fnv1(uint32_t hash, std::span<const uint32_t> words) {
  for (uint32_t word : words) {
    for (unsigned byte = 0; byte < sizeof word; ++byte) hash = (hash * kFnvPrime) ^ (word >> 8 * byte & 0xFF);
  }
  return hash;
}

// The number of units up to the last active one.
unsigned hashed_units(const gles1_fragment_key& key) {
  unsigned count = 0;
  for (unsigned unit = 0; unit < gles1_limits::kTextureUnits; ++unit)
    count = key.word0.is_active(unit) ? unit + 1 : count;
  return count;
}

}  // namespace

uint32_t gles1_vertex_key_hash(const gles1_vertex_key& key) {
  return fnv1(kFnvOffsetBasis, std::array{key.word0.bits, key.word1.bits});
}

uint32_t gles1_fragment_key_hash(const gles1_fragment_key& key) {
  uint32_t hash = fnv1(kFnvOffsetBasis, std::array{key.word0.bits, key.word1.bits});
  for (unsigned unit = 0; unit < hashed_units(key); ++unit) {
    if (key.word0.is_active(unit)) hash = fnv1(hash, std::array{key.color(unit).bits, key.alpha(unit).bits});
  }
  return hash;
}

bool gles1_fragment_key_equal(const gles1_fragment_key& a, const gles1_fragment_key& b) {
  if (a.word0 != b.word0 || a.word1 != b.word1) return false;
  for (unsigned unit = 0; unit < gles1_limits::kTextureUnits; ++unit) {
    // Word 0 is equal in both by now, so the same units are active in b.
    if (a.word0.is_active(unit) && a.stages[unit] != b.stages[unit]) return false;
  }
  return true;
}

uint32_t gles1_program_hash(uint32_t vertex_hash, uint32_t fragment_hash) {
  return vertex_hash == fragment_hash ? 1 : vertex_hash ^ fragment_hash;
}

}  // namespace quor

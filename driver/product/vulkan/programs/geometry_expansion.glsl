// The counters of a geometry stage that expands its primitives, as the counting programs read them: the includer
// declares the draw's geometry_record as `uint geometry[]`, the `Words` reference, addresses.glsl and NONE first.

#include "sums.glsl"

struct Expansion {
  Words counters;
  uint invocations, arrays, blocks;
};

Expansion readExpansion() {
  Words record = Words(uvec2(geometry[GEOMETRY_EXPANSION], geometry[GEOMETRY_EXPANSION + 1u]));
  Expansion expansion;
  expansion.counters = Words(uvec2(record.w[EXPANSION_COUNTERS], record.w[EXPANSION_COUNTERS + 1u]));
  expansion.invocations = record.w[EXPANSION_INVOCATIONS];
  expansion.arrays = record.w[EXPANSION_ARRAYS];
  expansion.blocks = record.w[EXPANSION_BLOCKS];
  return expansion;
}

// Where each level of the counters begins: an invocation's counter of an array, a block's sum, an array's total.
uint counterAt(Expansion e, uint array, uint invocation) { return array * e.invocations + invocation; }
uint blockAt(Expansion e, uint array, uint block) { return e.arrays * e.invocations + array * e.blocks + block; }
uint totalAt(Expansion e, uint array) { return e.arrays * (e.invocations + e.blocks) + array; }

// Replaces each of `count` words from `first` by the sum of those before it, and gives the sum of all.
uint exclusiveScan(Words words, uint first, uint count) {
  uint total = 0u;
  for (uint i = 0u; i < count; ++i) {
    uint own = words.w[first + i];
    words.w[first + i] = total;
    total = saturatingAdd(total, own);
  }
  return total;
}

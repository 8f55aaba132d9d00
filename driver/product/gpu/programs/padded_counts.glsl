// Padded counts, for the programs that rewrite jobs in both APIs: the codes of gpu::PaddedCount, by which instances
// lie apart. The names in capitals are defined by gpu/programs/definitions.cpp.

uint decodePadded(uint code) { return (2u * (code >> PADDED_ODD_SHIFT) + 1u) << (code % (1u << PADDED_ODD_SHIFT)); }

// The code of the smallest padded count that is not below `count`, which lies between 1 and 2^30. Of two counts
// that are as small, the one with the smaller odd factor.
uint encodePadded(uint count) {
  uint best = 0u;
  for (uint odd = 0u; odd <= PADDED_LARGEST_ODD; ++odd) {
    uint code = odd << PADDED_ODD_SHIFT | uint(findMSB((count - 1u) / (2u * odd + 1u)) + 1);
    if (odd == 0u || decodePadded(code) < decodePadded(best)) best = code;
  }
  return best;
}

// Element n of a linear attribute buffer, as the image instructions name it. A texel's coordinates reach the
// attribute unit as the halves of one word, and a linear buffer takes that word whole as the element's number, so
// that an element beyond the first 2^16 is still addressed.
ivec2 elementAt(uint n) { return ivec2(n & ((1u << COORDINATE_BITS) - 1u), n >> COORDINATE_BITS); }

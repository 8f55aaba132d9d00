// The attribute buffer descriptors of a job's inputs and outputs, for the programs that rewrite them in both APIs,
// after job_words.glsl. The names in capitals are defined by gpu/programs/definitions.cpp.

uint bufferField(uvec4 descriptor, ivec2 field) { return fieldOf(descriptor[wordOf(field)], field); }

void setBufferField(inout uvec4 descriptor, ivec2 field, uint value) {
  descriptor[wordOf(field)] = withField(descriptor[wordOf(field)], field, value);
}

// Gives a buffer of type BUFFER_TYPE_MAGIC the fields that divide its element numbers by `period`, as
// gpu::MagicDivision does, by long division; a power of two makes it one of BUFFER_TYPE_SHIFT.
void divideBy(uint period, inout uvec4 descriptor, inout uvec4 continuation) {
  uint shift = uint(findMSB(period));
  setBufferField(descriptor, BUFFER_SHIFT, shift);
  if (period == 1u << shift) {
    setBufferField(descriptor, BUFFER_TYPE, BUFFER_TYPE_SHIFT);
    setBufferField(descriptor, BUFFER_ROUND_UP, 0u);
    return;
  }
  uint quotient = 0u, remainder = 1u << shift;
  for (int bit = 31; bit >= 0; --bit) {
    remainder = remainder << 1 | bitfieldExtract(period / 2u, bit, 1);
    quotient <<= 1;
    if (remainder < period) continue;
    remainder -= period;
    quotient |= 1u;
  }
  setBufferField(descriptor, BUFFER_ROUND_UP, uint(period / 2u < remainder));
  setBufferField(continuation, BUFFER_MULTIPLIER, quotient - MAGIC_IMPLIED_BIT);
}


// Writes captured vertices into a draw's transform-feedback buffers through its capture record, which the includer
// declares as `uint job[]`, with the `Words`, `Descriptors` and `Attributes` references, addresses.glsl, job_words.glsl
// and attribute_buffers.glsl.
//
// Captured vertex n of capture attribute k goes to attribute k's buffer at start_bytes + n * stride + its offset; its
// components are those of source attribute k at the source element given, in the source buffers. A component that
// would lie beyond its descriptor's size is not written, nor one whose place lies beyond 32 bits, as a counter that
// resumes the capture near their end can make it. Attributes take 32-bit integer or float vectors of one to four
// components; other formats capture nothing.

uvec2 captureAddress(uint word) { return uvec2(job[word], job[word + 1u]); }

uvec2 bufferAddress(uvec4 descriptor) {
  return uvec2(descriptor.x & ~(BUFFER_ALIGNMENT - 1u), bitfieldExtract(descriptor.y, 0, int(BUFFER_ADDRESS_UPPER_BITS)));
}

// The components of a 32-bit vector format, or 0.
uint componentsOf(uvec2 entry) {
  uint index = fieldOf(entry.x, CAPTURE_FORMAT_INDEX);
  uint bases[3] = uint[3](CAPTURE_UINT32, CAPTURE_SINT32, CAPTURE_FLOAT32);
  for (uint base = 0u; base < 3u; ++base) {
    uint step = index - bases[base];
    if (index >= bases[base] && step % VECTOR_ROW_STEP == 0u && step / VECTOR_ROW_STEP < 4u)
      return step / VECTOR_ROW_STEP + 1u;
  }
  return 0u;
}

struct CaptureTables {
  Attributes captures;
  Descriptors buffers;
  Attributes sources;
  Descriptors sourceBuffers;
};

CaptureTables captureTables() {
  CaptureTables tables;
  tables.captures = Attributes(captureAddress(CAPTURE_ATTRIBUTES));
  tables.buffers = Descriptors(captureAddress(CAPTURE_BUFFER_TABLE));
  tables.sources = Attributes(captureAddress(CAPTURE_SOURCES));
  tables.sourceBuffers = Descriptors(captureAddress(CAPTURE_SOURCE_BUFFERS));
  return tables;
}

// Where captured vertex n of buffer `target` lands, `offset` bytes into it; false when that lies beyond 32 bits.
bool placeOf(uint target, uint n, uint offset, out uint at) {
  uint high, low, carried, carriedAgain;
  umulExtended(n, job[CAPTURE_STRIDES + target], high, low);
  at = uaddCarry(job[CAPTURE_START_BYTES + target], low, carried);
  at = uaddCarry(at, offset, carriedAgain);
  return (high | carried | carriedAgain) == 0u;
}

void captureVertex(CaptureTables tables, uint n, uint element) {
  uint leading = job[CAPTURE_LEADING];
  for (uint k = 0u; k < CAPTURE_ATTRIBUTE_COUNT; ++k) {
    uvec2 capture = tables.captures.a[leading + k];
    uint components = componentsOf(capture);
    if (components == 0u) continue;
    uint slot = fieldOf(capture.x, ATTRIBUTE_BUFFER), target = slot - leading;
    if (target >= CAPTURE_BUFFERS) continue;
    uvec2 source = tables.sources.a[k];
    uvec4 into = tables.buffers.d[slot], from = tables.sourceBuffers.d[fieldOf(source.x, ATTRIBUTE_BUFFER)];
    uint at, size = bufferField(into, BUFFER_SIZE);
    if (!placeOf(target, n, capture.y, at) || at > size) continue;
    Words destination = Words(advance(bufferAddress(into), at));
    Words values = Words(advance(bufferAddress(from), source.y + element * bufferField(from, BUFFER_STRIDE)));
    for (uint c = 0u; c < components; ++c)
      if (4u * (c + 1u) <= size - at) destination.w[c] = values.w[c];
  }
}

// Once every invocation has written its vertices: where the next draw's vertices go.
void finishCapture() {
  if (gl_LocalInvocationIndex != 0u) return;
  uint vertices = job[CAPTURE_VERTICES];
  for (uint b = 0u; b < CAPTURE_BUFFERS; ++b)
    job[CAPTURE_END_BYTES + b] = job[CAPTURE_START_BYTES + b] + vertices * job[CAPTURE_STRIDES + b];
}

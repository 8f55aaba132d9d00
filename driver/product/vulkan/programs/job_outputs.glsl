// What the programs that complete a draw's jobs write of them: their grids, the varying memory of the vertices they
// shade, and the tiler-side job's list. The includer declares `jobWords`, the `Words` and `Descriptors` references,
// addresses.glsl, NONE, job_words.glsl, attribute_buffers.glsl and subpass_memory.glsl first.

// The product, or NONE when it does not fit.
uint times(uint a, uint b) {
  uint high, low;
  umulExtended(a, b, high, low);
  return high == 0u ? low : NONE;
}

uvec2 wordsAddress(Words words, uint word) { return uvec2(words.w[word], words.w[word + 1u]); }

void cancelAt(uvec2 address) {
  jobWords = Words(address);
  cancelJob(0u);
}

void setType(uvec2 address, uint type) {
  jobWords = Words(address);
  setField(0u, JOB_TYPE, type);
}

// The job at `address` gets its type back and runs `groups` of its workgroups, whose size it keeps; false, with the
// job empty, when no invocation holds them.
bool setJobGrid(uvec2 address, uint type, uvec3 groups) {
  setType(address, type);
  clearGrid(0u);
  return setGrid(0u, groups);
}

// The descriptor over `bytes` from `address`, with its type and stride kept.
uvec4 describe(uvec4 descriptor, uvec2 address, uint bytes) {
  descriptor.x = withField(address.x, BUFFER_TYPE, bufferField(descriptor, BUFFER_TYPE));
  descriptor.y = bitfieldInsert(descriptor.y, address.y, 0, int(BUFFER_ADDRESS_UPPER_BITS));
  setBufferField(descriptor, BUFFER_SIZE, bytes);
  return descriptor;
}

struct Outputs {
  uvec2 positions, pointSizes;
};

// Each view has buffers of its own, of each kind in the order of the views: a slot belongs to view n when n slots of
// its kind come before it. The index stream is the next stage's input, which is not a varying.
bool allocateVaryings(uvec2 bufferTable, uvec2 kindTable, uint slots, uint view, uint elements, out Outputs outputs) {
  outputs.positions = outputs.pointSizes = uvec2(0u);
  Descriptors buffers = Descriptors(bufferTable);
  Words kinds = Words(kindTable);
  for (uint slot = 0u; slot < slots; ++slot) {
    uint kind = kinds.w[slot];
    if (kind == VARYING_KIND_NONE || kind == VARYING_KIND_INDEX_STREAM) continue;
    uint before = 0u;
    for (uint other = 0u; other < slot; ++other) before += uint(kinds.w[other] == kind);
    if (before != view) continue;
    uvec4 descriptor = buffers.d[slot];
    uint bytes = times(elements, bufferField(descriptor, BUFFER_STRIDE));
    uvec2 address;
    if (!takeSubpassMemory(bytes, address)) return false;
    buffers.d[slot] = describe(descriptor, address, bytes);
    if (kind == VARYING_KIND_POSITION) outputs.positions = address;
    if (kind == VARYING_KIND_POINT_SIZE) outputs.pointSizes = address;
  }
  return true;
}

// The tiler-side job draws `indices` of the list from `list`, over `vertices` whose positions lie at `outputs`.
bool setTilerList(uvec2 address, uint type, uint vertices, uint indices, uvec2 list, Outputs outputs) {
  jobWords = Words(address);
  if (indices == 0u || !setJobGrid(address, type, uvec3(1u, vertices, 1u))) {
    cancelJob(0u);
    return false;
  }
  setField(TILER_DRAW, DRAW_INSTANCE_STRIDE, 0u);
  setAddress(TILER_DRAW, DRAW_POSITIONS, outputs.positions);
  setField(TILER_PRIMITIVE, PRIMITIVE_COUNT_MINUS_1, indices - 1u);
  if (getField(TILER_PRIMITIVE, PRIMITIVE_POINT_SIZE_SOURCE) != POINT_SIZE_CONSTANT)
    setAddress(TILER_PRIMITIVE_SIZE, SIZE_ARRAY, outputs.pointSizes);
  setField(TILER_PRIMITIVE, PRIMITIVE_BASE_OFFSET, 0u);
  setAddress(TILER_PRIMITIVE, PRIMITIVE_INDICES, list);
  return true;
}

// A draw record as the programs that complete or capture draws read it: its parameters and its indices. The includer
// declares the records as `draws`, the `Words` reference, addresses.glsl and NONE first.

// The address at word `word` of the draw record.
uvec2 recordAddress(uint record, uint word) { return uvec2(draws[record + word], draws[record + word + 1u]); }

// ---- Indices

#include "index_reads.glsl"

// The lowest and highest index of `count` from `start` that are not restart indices, of those that the invocation
// numbered `invocation` of `step` reads: every `step`-th from its number.
uvec2 scanIndices(uint invocation, uint step, uvec2 start, uint count, uint size, bool restart, uint restartIndex) {
  uvec2 range = uvec2(NONE, 0u);
  for (uint i = invocation; i < count; i += step) {
    uint index = indexAt(start, i, size);
    if (restart && index == restartIndex) continue;
    range = uvec2(min(range.x, index), max(range.y, index));
  }
  return range;
}

// The twelve ways of the selector, each with its own constants; a vertex offset plays no part in the scan.
uvec2 scanBySelector(int selector, uint invocation, uint step, uvec2 start, uint count, uint restartIndex) {
  switch (selector % INDEX_MODE_WITH_OFFSET) {
    case 0: return scanIndices(invocation, step, start, count, 2u, false, restartIndex);
    case 1: return scanIndices(invocation, step, start, count, 4u, false, restartIndex);
    case 2: return scanIndices(invocation, step, start, count, 1u, false, restartIndex);
    case 3: return scanIndices(invocation, step, start, count, 2u, true, restartIndex);
    case 4: return scanIndices(invocation, step, start, count, 4u, true, restartIndex);
    default: return scanIndices(invocation, step, start, count, 1u, true, restartIndex);
  }
}

// ---- The draw

struct Draw {
  bool indexed;
  uint count, instances, first, firstInstance;
  int vertexOffset;
  uvec2 indices;  // Of an indexed draw, its first index.
  bool inBuffer;  // Its indices lie in the index buffer.
};

// Of a draw by the bytes of a transform-feedback counter, the vertices that they hold; NONE for any other draw.
uint verticesByBytes(uint record) {
  uvec2 address = recordAddress(record, RECORD_COUNT_RECORD);
  if (isNull(address)) return NONE;
  Words counted = Words(address);
  if (counted.w[COUNT_RECORD_COMMAND] != COUNT_RECORD_BY_BYTES) return NONE;
  uint bytes = Words(uvec2(counted.w[COUNT_RECORD_COUNT], counted.w[COUNT_RECORD_COUNT + 1u])).w[0];
  uint offset = counted.w[BYTE_COUNT_OFFSET], stride = max(counted.w[BYTE_COUNT_STRIDE], 1u);
  return bytes > offset ? (bytes - offset) / stride : 0u;
}

Draw readDraw(uint record) {
  Draw draw;
  int selector = int(draws[record + RECORD_INDEX_MODE]);
  draw.indexed = selector >= 0;
  Words parameters = Words(recordAddress(record, RECORD_PARAMETERS));
  uint byBytes = verticesByBytes(record);
  draw.count = byBytes != NONE ? byBytes : parameters.w[0];
  draw.instances = parameters.w[1];
  draw.first = parameters.w[2];
  draw.vertexOffset = draw.indexed && selector >= INDEX_MODE_WITH_OFFSET ? int(parameters.w[3]) : 0;
  draw.firstInstance = parameters.w[draw.indexed ? 4 : 3];
  uint size = draws[record + RECORD_INDEX_SIZE], held = draws[record + RECORD_INDEX_COUNT];
  draw.inBuffer = !draw.indexed || (draw.first <= held && draw.count <= held - draw.first);
  uvec2 base = advance(recordAddress(record, RECORD_INDEX_DATA), draws[record + RECORD_INDEX_BLOCK_OFFSET]);
  draw.indices = draw.inBuffer ? elementAddress(base, draw.first, size) : base;
  return draw;
}

// A draw of a count buffer's commands whose command the count does not reach.
bool beyondCount(uint record) {
  uvec2 address = recordAddress(record, RECORD_COUNT_RECORD);
  if (isNull(address)) return false;
  Words counted = Words(address);
  if (counted.w[COUNT_RECORD_COMMAND] == COUNT_RECORD_BY_BYTES) return false;
  uvec2 count = uvec2(counted.w[COUNT_RECORD_COUNT], counted.w[COUNT_RECORD_COUNT + 1u]);
  return counted.w[COUNT_RECORD_COMMAND] >= Words(count).w[0];
}

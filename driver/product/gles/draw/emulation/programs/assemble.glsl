// Cuts the source into primitives, and adds their number, for all instances, to the counter. With `writesList` the
// result becomes a list of them in the heap; one whose primitives are smaller than the source's leaves out the neighbours.

layout(local_size_x = 1) in;

uniform bool writesList;
// The source is a geometry shader's, layer by layer. Its vertex numbers tell the order in which it was emitted.
uniform bool restoresOrder;

// The corners lie at the even positions of a primitive, each followed by the neighbour beyond the edge that it starts.
uint inAdjacencyStrip(uint primitive, uint primitives, uint corner) {
  uint base = 2u * primitive;
  uint behind = primitive == 0u ? 1u : base - 2u;
  uint ahead = base + (primitive + 1u == primitives ? 5u : 6u);
  bool odd = primitive % 2u == 1u;
  switch (corner) {
    case 0u: return odd ? base + 2u : base;
    case 1u: return behind;
    case 2u: return odd ? base : base + 2u;
    case 3u: return odd ? base + 3u : ahead;
    case 4u: return base + 4u;
    default: return odd ? ahead : base + 3u;
  }
}

// Where a vertex of a primitive lies in a run without restarts.
uint positionInRun(uint primitive, uint primitives, uint corner) {
  if (result.primitiveSize < source.primitiveSize) corner = result.mode == MODE_LINES ? corner + 1u : corner * 2u;
  switch (source.mode) {
    case MODE_LINE_LOOP: return primitive + corner == primitives ? 0u : primitive + corner;
    case MODE_TRIANGLE_STRIP: return primitive + (corner < 2u ? corner ^ (primitive % 2u) : corner);
    case MODE_TRIANGLE_FAN: return corner == 0u ? 0u : primitive + corner;
    case MODE_TRIANGLE_STRIP_ADJACENCY: return inAdjacencyStrip(primitive, primitives, corner);
    default: return primitive * source.primitiveStep + corner;
  }
}

void writeRun(uint list, uint firstSlot, uint start, uint primitives) {
  uint size = result.primitiveSize;
  if (restoresOrder && primitives != 0u) firstSlot = indexAt(start);
  for (uint primitive = 0u; primitive < primitives; ++primitive) {
    for (uint corner = 0u; corner < size; ++corner)
      heap[list + (firstSlot + primitive) * size + corner] = indexAt(start + positionInRun(primitive, primitives, corner)) + source.bias;
  }
}

void closeGaps(uint list, uint slots) {
  uint size = result.primitiveSize, kept = 0u;
  for (uint word = 0u; word < slots * size; ++word) {
    if (heap[list + word] != NONE) heap[list + kept++] = heap[list + word];
  }
}

void main() {
  uint slots = restoresOrder ? source.vertices : primitiveCount(source.count);
  uint list = writesList ? allocate(slots, result.primitiveSize * WORD_SIZE) : 0u;
  bool hasGaps = restoresOrder && list != 0u;
  for (uint word = 0u; hasGaps && word < slots * result.primitiveSize; ++word) heap[list + word] = NONE;

  uint total = 0u, end = source.first + source.count;
  for (uint start = source.first; start < end;) {
    uint stop = runEnd(start, end);
    uint primitives = primitiveCount(stop - start);
    if (list != 0u) writeRun(list, total, start, primitives);
    total += primitives;
    start = stop + 1u;
  }
  if (hasGaps) closeGaps(list, slots);
  atomicAdd(counter, total * source.instances);

  result.first = list;
  result.count = list != 0u ? total * result.primitiveSize : 0u;
  result.vertices = source.vertices;
  result.instances = source.instances;
  result.strideCode = source.strideCode;
}

// Turns the counters of the counting job into the positions at which each invocation writes, in place, and the ends of
// the layers' indices.

layout(local_size_x = 1) in;

// Replaces each counter by the sum of `total` and those before it, and gives the sum of all.
uint accumulate(uint counters, uint count, uint total) {
  for (uint i = 0u; i < count; ++i) {
    uint own = heap[counters + i];
    heap[counters + i] = total;
    total = total + own < total ? NONE : total + own;
  }
  return total;
}

void main() {
  uint runs = invocationCount();
  uint counters = (drawBlock[BLOCK_GEOMETRY_COUNTS] - heap[HEAP_ADDRESS]) / WORD_SIZE;
  layerEnds[numLayers] = accumulate(counters, runs, 0u);
  uint count = 0u;
  for (uint layer = 0u; layer < numLayers; ++layer) {
    count = accumulate(counters + (layer + 1u) * runs, runs, count);
    layerEnds[layer] = count;
  }
}

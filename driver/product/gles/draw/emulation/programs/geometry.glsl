// What the passes around a geometry job share.

// Where each layer's indices end. With static counts it first holds the ends of one invocation's.
layout(std430, binding = BINDING_LAYERS) buffer Layers { uint layerEnds[]; };

uniform uint invocations;
uniform uint numLayers;

// Of all primitives and instances of the source.
uint invocationCount() { return times(times(primitiveCount(source.count), source.instances), invocations); }

// Finds memory for what the geometry job emits, and makes that the result. Without it the job is cancelled and the
// result stays empty.
void allocateEmitted(uint indices, uint vertices) {
  uint list = allocate(indices, WORD_SIZE);
  if (list == 0u || !allocateOutputs(perVertexOutputs, vertices)) {
    cancelJob(0u);
    return;
  }
  setBlockAddress(BLOCK_GEOMETRY_INDICES, heapAddress(list));
  result.first = list;
  result.count = indices;
  result.vertices = vertices;
}

// ---- The counters of the counting job

// With T invocations and L layers they are 1 + L arrays of T words: one of vertices, then one of indices for each layer.
// Behind them lie as many arrays of a word for each block of SUM_BLOCK invocations, then as many of a word for each
// group of SUM_BLOCK blocks. The sums turn all of them from counts into starts, from the lowest level up, and the
// spreading pass adds the starts of each invocation's block and group to its own.
const uint SUM_BLOCK = 64u;

struct CounterLayout {
  uint counters, blocks, groups;  // Where each level begins in the heap,
  uint perArray, blocksPerArray, groupsPerArray;
};

uint counterArrays() { return 1u + numLayers; }

CounterLayout counterLayout() {
  uint runs = invocationCount();
  CounterLayout levels;
  levels.counters = (drawBlock[BLOCK_GEOMETRY_COUNTS] - heap[HEAP_ADDRESS]) / WORD_SIZE;
  levels.perArray = runs;
  levels.blocksPerArray = blocksOf(runs, SUM_BLOCK);
  levels.groupsPerArray = blocksOf(levels.blocksPerArray, SUM_BLOCK);
  levels.blocks = levels.counters + runs * counterArrays();
  levels.groups = levels.blocks + levels.blocksPerArray * counterArrays();
  return levels;
}

// The words of all levels, or NONE when they do not fit in 32 bits.
uint counterWords(uint runs) {
  uint blocks = blocksOf(runs, SUM_BLOCK);
  return times(runs + blocks + blocksOf(blocks, SUM_BLOCK), counterArrays());
}

// Replaces each of `count` words by the sum of `total` and those before it, and gives the sum of all. A sum that does
// not fit in 32 bits becomes NONE, which is more than any heap holds.
uint accumulate(uint first, uint count, uint total) {
  for (uint i = 0u; i < count; ++i) {
    uint own = heap[first + i];
    heap[first + i] = total;
    total = saturatingAdd(total, own);
  }
  return total;
}

// Turns each run of SUM_BLOCK words of every array of one level into starts within the run, and gives the level above
// their sums. The invocations of the pass share the runs, `invocation` being this one's number and `invocations` theirs.
void sumRuns(uint level, uint perArray, uint above, uint abovePerArray, uint invocation, uint invocations) {
  uint runs = abovePerArray * counterArrays();
  for (uint i = invocation; i < runs; i += invocations) {
    uint array = i / abovePerArray, run = i % abovePerArray;
    uint first = run * SUM_BLOCK;
    heap[above + i] = accumulate(level + array * perArray + first, min(SUM_BLOCK, perArray - first), 0u);
  }
}

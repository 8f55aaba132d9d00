// What all emulation programs share. The names in capitals are defined by emulation/programs.cpp.

precision highp float;
precision highp int;

const uint NONE = 0xFFFFFFFFu;
const uint WORD_SIZE = 4u;

// See gles_emu_stream.
struct Stream {
  uvec2 address;
  uint mode, primitiveSize, primitiveStep;
  uint indexSize, restartIndex;
  uint first, count, bias;
  uint vertices, instances, strideCode;
  uint lowest, highest;
};

// ---- The frame's heap. Positions in it count words; 0 is where its header lies, and stands for a failure.

layout(std430, binding = BINDING_HEAP) buffer Heap { uint heap[]; };

// The product, or NONE when it does not fit.
uint times(uint a, uint b) {
  uint high, low;
  umulExtended(a, b, high, low);
  return high == 0u ? low : NONE;
}

// Asking for more than is left fails the frame's pass.
uint allocate(uint count, uint elementSize) {
  uint capacity = heap[HEAP_SIZE];
  if (heap[HEAP_USED] > capacity) return 0u;
  uint size = (min(times(count, elementSize), capacity) + BUFFER_ALIGNMENT - 1u) & ~(BUFFER_ALIGNMENT - 1u);
  uint start = atomicAdd(heap[HEAP_USED], size);
  return start + size <= capacity ? start / WORD_SIZE : 0u;
}

uint saturatingAdd(uint a, uint b) {
  uint carry;
  uint sum = uaddCarry(a, b, carry);
  return carry == 0u ? sum : NONE;
}

// How many runs of `size` the count fills, the last one maybe short.
uint blocksOf(uint count, uint size) { return count / size + uint(count % size != 0u); }

uvec2 advance(uvec2 address, uint bytes) {
  uint carry;
  uint low = uaddCarry(address.x, bytes, carry);
  return uvec2(low, address.y + carry);
}

uvec2 heapAddress(uint position) {
  return advance(uvec2(heap[HEAP_ADDRESS], heap[HEAP_ADDRESS + 1u]), position * WORD_SIZE);
}

// ---- Streams

layout(std430, binding = BINDING_SOURCE) buffer Source { Stream source; };
layout(std430, binding = BINDING_RESULT) buffer Result { Stream result; };
layout(std430, binding = BINDING_INDICES) readonly buffer Indices { uint indices[]; };

// `position` counts from the start of the index buffer.
uint indexAt(uint position) {
  uint size = source.indexSize;
  if (size == 0u) return position;
  uint offset = position * size;
  return bitfieldExtract(indices[offset / WORD_SIZE], int(offset % WORD_SIZE) * 8, int(size) * 8);
}

bool isRestart(uint index) { return source.restartIndex != 0u && index == source.restartIndex; }

uint primitiveCount(uint count) {
  if (count < source.primitiveSize) return 0u;
  return source.mode == MODE_LINE_LOOP ? count : (count - source.primitiveSize) / source.primitiveStep + 1u;
}

// Where the run of indices that begins at `position` ends: at the next restart, else at `end`.
uint runEnd(uint position, uint end) {
  if (source.restartIndex == 0u) return end;
  while (position < end && !isRestart(indexAt(position))) ++position;
  return position;
}

// The vertex job shades fewer vertices than this for one instance.
const uint MAX_VERTICES = 1u << 30;

// The first vertex that the vertex job shades for an indirect command: with indices, the lowest of them plus the base
// vertex.
uint shadedFirst(uint first, uint baseVertex, uint lowest) {
  return source.indexSize != 0u ? lowest + baseVertex : first;
}

// How many vertices of an instance it shades, from the lowest and highest index that a scan has found. None when the
// job cannot shade them, MAX_VERTICES or more or from below vertex 0: the command then draws nothing.
uint shadedVertices(uint firstVertex, uint count, uint lowest, uint highest) {
  uint vertices = source.indexSize == 0u ? count : lowest <= highest ? highest - lowest + 1u : 0u;
  return vertices >= MAX_VERTICES || int(firstVertex) < 0 ? 0u : vertices;
}

// The active query's, or a word that nobody reads.
layout(std430, binding = BINDING_COUNTER) buffer Counter { uint counter; };

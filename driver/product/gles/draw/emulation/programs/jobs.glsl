// For the programs that rewrite jobs, after job_buffers.glsl and the shared job_words.glsl, attribute_buffers.glsl and
// padded_counts.glsl.

// How many vertices lie between an instance of the source and the next.
uint instanceStride() { return source.instances > 1u ? decodePadded(source.strideCode) : 0u; }

void setBlockAddress(uint word, uvec2 address) {
  drawBlock[word] = address.x;
  drawBlock[word + 1u] = address.y;
}

// ---- The buffer descriptors of the job's inputs and outputs

layout(std430, binding = BINDING_INPUTS) buffer Inputs { uvec4 inputs[]; };
layout(std430, binding = BINDING_OUTPUTS) buffer Outputs { uvec4 outputs[]; };

// These two are for linear buffers, which have nothing but their type beside the address.
uvec2 bufferAddress(uvec4 descriptor) { return uvec2(descriptor.x & ~(BUFFER_ALIGNMENT - 1u), descriptor.y); }

uvec4 inHeap(uvec4 descriptor, uint position, uint count) {
  descriptor.xy = heapAddress(position);
  setBufferField(descriptor, BUFFER_TYPE, BUFFER_TYPE_LINEAR);
  setBufferField(descriptor, BUFFER_SIZE, count * bufferField(descriptor, BUFFER_STRIDE));
  return descriptor;
}

uint heapPosition(uvec4 descriptor) { return (bufferAddress(descriptor).x - heap[HEAP_ADDRESS]) / WORD_SIZE; }

// One bit for each output buffer that has an element for every vertex.
uniform uint perVertexOutputs;

bool allocateOutputs(uint slots, uint count) {
  for (; slots != 0u; slots &= slots - 1u) {
    int slot = findLSB(slots);
    uint position = allocate(count, bufferField(outputs[slot], BUFFER_STRIDE));
    if (position == 0u) return false;
    outputs[slot] = inHeap(outputs[slot], position, count);
  }
  return true;
}

// The input through which a control or geometry shader finds the vertices of its primitive; NONE when it reads none.
uniform uint indexSlot;

// The source is a list in the heap.
void attachPrimitiveList() {
  if (indexSlot == NONE) return;
  uvec4 descriptor = inHeap(inputs[indexSlot], source.first, 0u);
  setBufferField(descriptor, BUFFER_SIZE, source.count * WORD_SIZE);
  inputs[indexSlot] = descriptor;
}

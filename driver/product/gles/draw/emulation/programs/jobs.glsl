// For the programs that rewrite jobs. A record is known by the word of `job` at which it starts, and a field by its
// first bit within the record and its width.

layout(std430, binding = BINDING_JOB) buffer Job { uint job[]; };
layout(std430, binding = BINDING_BLOCK) buffer DrawBlock { uint drawBlock[]; };

uint fieldOf(uint word, ivec2 field) { return bitfieldExtract(word, field.x % 32, field.y); }
uint withField(uint word, ivec2 field, uint value) { return bitfieldInsert(word, value, field.x % 32, field.y); }
uint wordOf(ivec2 field) { return uint(field.x / 32); }

uint getField(uint record, ivec2 field) { return fieldOf(job[record + wordOf(field)], field); }

void setField(uint record, ivec2 field, uint value) {
  uint word = record + wordOf(field);
  job[word] = withField(job[word], field, value);
}

void setAddress(uint record, ivec2 field, uvec2 address) {
  job[record + wordOf(field)] = address.x;
  job[record + wordOf(field) + 1u] = address.y;
}

void setBlockAddress(uint word, uvec2 address) {
  drawBlock[word] = address.x;
  drawBlock[word + 1u] = address.y;
}

void cancelJob(uint record) { setField(record, JOB_TYPE, JOB_TYPE_EMPTY); }

// Keeps the size of the job's workgroups. A grid that is empty, or has no room in 32 bits, cancels the job.
bool setGrid(uint record, uvec3 groups) {
  uint invocation = record + JOB_INVOCATION;
  uvec3 widths = uvec3(findMSB(groups - 1u) + 1);
  uint x = getField(invocation, GRID_X_SHIFT), y = x + widths.x, z = y + widths.y;
  if (any(equal(groups, uvec3(0u))) || z + widths.z > 32u) {
    cancelJob(record);
    return false;
  }
  uvec3 parts = (groups - 1u) << (uvec3(x, y, z) % 32u);
  setField(invocation, GRID_PACKED, getField(invocation, GRID_PACKED) | parts.x | parts.y | parts.z);
  setField(invocation, GRID_Y_SHIFT, y);
  setField(invocation, GRID_Z_SHIFT, z);
  return true;
}

// ---- The buffer descriptors of the job's inputs and outputs

layout(std430, binding = BINDING_INPUTS) buffer Inputs { uvec4 inputs[]; };
layout(std430, binding = BINDING_OUTPUTS) buffer Outputs { uvec4 outputs[]; };

uint bufferField(uvec4 descriptor, ivec2 field) { return fieldOf(descriptor[wordOf(field)], field); }

void setBufferField(inout uvec4 descriptor, ivec2 field, uint value) {
  descriptor[wordOf(field)] = withField(descriptor[wordOf(field)], field, value);
}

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

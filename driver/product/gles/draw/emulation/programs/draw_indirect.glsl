// Makes the source and the vertex job those of an indirect command, whose indices have been scanned if it has any. A
// command that reaches beyond its element buffer, or below vertex 0, draws nothing.

layout(local_size_x = 1) in;
layout(std430, binding = BINDING_COMMAND) readonly buffer Command { uint count, instances, first, baseVertex; };
layout(std430, binding = BINDING_ATTRIBUTES) buffer Attributes { uvec2 attributes[]; };

uniform uint attributeCount;
uniform uint inputCount;

const uint MAX_PERIOD = 1u << 31;
const uint QUAD = 4u;

// The GPU adds the first vertex to every element, also to those that count instances.
void rebaseInstancedAttributes(uint firstVertex) {
  for (uint i = 0u; i < attributeCount; ++i) {
    uvec4 descriptor = inputs[fieldOf(attributes[i].x, ATTRIBUTE_BUFFER)];
    uint type = bufferField(descriptor, BUFFER_TYPE);
    if (type == BUFFER_TYPE_MAGIC || type == BUFFER_TYPE_SHIFT)
      attributes[i].y -= bufferField(descriptor, BUFFER_STRIDE) * firstVertex;
  }
}

void setInstanceStride(uint code) {
  setField(COMPUTE_DRAW, DRAW_INSTANCE_STRIDE, code);
  for (uint slot = 0u; slot < inputCount; ++slot) {
    uvec4 descriptor = inputs[slot];
    uint type = bufferField(descriptor, BUFFER_TYPE);
    if (type == BUFFER_TYPE_MODULUS) setBufferField(descriptor, BUFFER_MODULUS, code);
    if (type == BUFFER_TYPE_MAGIC) {
      uvec4 continuation = inputs[slot + 1u];
      divideBy(min(times(bufferField(continuation, BUFFER_DIVISOR), decodePadded(code)), MAX_PERIOD), descriptor, continuation);
      inputs[slot + 1u] = continuation;
    }
    inputs[slot] = descriptor;
  }
}

void main() {
  uint firstVertex = shadedFirst(first, baseVertex, source.lowest);
  uint vertices = shadedVertices(firstVertex, count, source.lowest, source.highest);
  if (source.indexSize != 0u) {
    source.first = first;
    source.bias = 0u - source.lowest;
  }
  source.count = 0u;
  if (!setGrid(0u, uvec3(1u, vertices, instances))) return;

  uint code = encodePadded(vertices - vertices % QUAD + QUAD);
  if (!allocateOutputs(perVertexOutputs, times(instances, decodePadded(code)))) {
    cancelJob(0u);
    return;
  }
  setField(COMPUTE_DRAW, DRAW_FIRST_VERTEX, firstVertex);
  drawBlock[BLOCK_FIRST_VERTEX] = firstVertex;
  rebaseInstancedAttributes(firstVertex);
  setInstanceStride(code);
  source.count = count;
  source.vertices = vertices;
  source.instances = instances;
  source.strideCode = code;
}

// Has the tiler jobs draw the source. There is one workgroup for each job, that is for each view or each layer.

layout(local_size_x = 1) in;
// Where each layer's part of the source ends.
layout(std430, binding = BINDING_LAYERS) readonly buffer Layers { uint layerEnds[]; };

uniform bool layered;
// For each view, the output buffers with its positions and with its point sizes; NONE where the size is constant.
uniform uvec2 viewSlots[MAX_VIEWS];

void main() {
  uint number = gl_WorkGroupID.x, record = number * TILER_WORDS;
  uint begin = 0u, end = source.count;
  if (layered && end != 0u) {
    begin = number == 0u ? 0u : layerEnds[number - 1u];
    end = layerEnds[number];
  }
  uint primitives = primitiveCount(end - begin);
  setField(record + JOB_INVOCATION, GRID_PACKED, 0u);
  if (!setGrid(record, uvec3(1u, primitives == 0u ? 0u : source.vertices, source.instances))) return;

  uint primitive = record + TILER_PRIMITIVE, draw = record + TILER_DRAW;
  setField(primitive, PRIMITIVE_COUNT_MINUS_1, end - begin - 1u);
  setField(primitive, PRIMITIVE_BASE_OFFSET, source.bias);
  setAddress(primitive, PRIMITIVE_INDICES, advance(source.address, (source.first + begin) * source.indexSize));
  setField(draw, DRAW_INSTANCE_STRIDE, source.strideCode);
  setField(draw, DRAW_PRIMITIVE_STRIDE, encodePadded(primitives));

  uvec2 slots = viewSlots[layered ? 0u : number];
  setAddress(draw, DRAW_POSITIONS, bufferAddress(outputs[slots.x]));
  if (slots.y != NONE) setAddress(record + TILER_PRIMITIVE_SIZE, SIZE_ARRAY, bufferAddress(outputs[slots.y]));
}

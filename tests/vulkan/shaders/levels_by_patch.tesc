#version 450
// Passes each patch of four corners on, with a level of its own along each edge of the quad, which turn by one edge
// from each patch of an instance to the next, and two inside it.
layout(vertices = 4) out;

const float kLevels[4] = float[](2.0, 4.0, 8.0, 1.0);

void main() {
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  if (gl_InvocationID == 0) {
    for (int edge = 0; edge < 4; ++edge) gl_TessLevelOuter[edge] = kLevels[(edge + gl_PrimitiveID) % 4];
    gl_TessLevelInner[0] = 4.0;
    gl_TessLevelInner[1] = 2.0;
  }
}

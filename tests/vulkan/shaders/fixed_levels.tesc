#version 450
// Passes each patch of four corners on, with a level of its own along each edge of the quad, and two inside it.
layout(vertices = 4) out;

void main() {
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  if (gl_InvocationID == 0) {
    gl_TessLevelOuter[0] = 2.0;
    gl_TessLevelOuter[1] = 4.0;
    gl_TessLevelOuter[2] = 8.0;
    gl_TessLevelOuter[3] = 1.0;
    gl_TessLevelInner[0] = 4.0;
    gl_TessLevelInner[1] = 2.0;
  }
}

#version 450
// Passes each patch of four corners on, with odd levels of its own along each edge of the quad and inside it.
layout(vertices = 4) out;

void main() {
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  if (gl_InvocationID == 0) {
    gl_TessLevelOuter[0] = 3.0;
    gl_TessLevelOuter[1] = 5.0;
    gl_TessLevelOuter[2] = 1.0;
    gl_TessLevelOuter[3] = 3.0;
    gl_TessLevelInner[0] = 5.0;
    gl_TessLevelInner[1] = 3.0;
  }
}

#version 450
// Passes the corners of each patch on, and one more that repeats the first, so that the stages after it see patches
// of another size than the draw's: levels of their own along each edge of the triangle, and one inside it.
layout(vertices = 4) out;

void main() {
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID % gl_PatchVerticesIn].gl_Position;
  if (gl_InvocationID == 0) {
    gl_TessLevelOuter[0] = 2.0;
    gl_TessLevelOuter[1] = 4.0;
    gl_TessLevelOuter[2] = 8.0;
    gl_TessLevelInner[0] = 4.0;
  }
}

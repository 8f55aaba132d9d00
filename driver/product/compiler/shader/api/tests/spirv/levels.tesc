#version 320 es
// Each tessellation level is a place of its own in the private copy of the built-in array.
layout(vertices = 3) out;
void main() {
  gl_TessLevelOuter[0] = 1.0;
  gl_TessLevelOuter[1] = 2.0;
  gl_TessLevelOuter[2] = 3.0;
  gl_TessLevelInner[0] = 4.0;
}

#version 450
// A point at each corner of a square, by the vertex number.
layout(location = 0) out vec4 tint;

void main() {
  vec2 corner = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1) - 0.5;
  tint = vec4(corner, 0.0, 1.0);
  gl_Position = vec4(corner, 0.0, 1.0);
}

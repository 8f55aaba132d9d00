#version 320 es
layout(triangles) in;
in vec4 w[];
patch in vec4 p;
out vec4 c;
void main() {
  c = w[0] * gl_TessCoord.x + w[1] * gl_TessCoord.y + w[2] * gl_TessCoord.z + p;
  gl_Position = gl_in[0].gl_Position;
}

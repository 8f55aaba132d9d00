#version 320 es
layout(vertices = 3) out;
in vec4 v[];
out vec4 w[];
patch out vec4 p;
void main() {
  w[gl_InvocationID] = v[gl_InvocationID];
  gl_out[gl_InvocationID].gl_Position = gl_in[gl_InvocationID].gl_Position;
  p = v[0];
  gl_TessLevelOuter[0] = 1.0; gl_TessLevelOuter[1] = 1.0; gl_TessLevelOuter[2] = 1.0; gl_TessLevelInner[0] = 1.0;
}

#version 320 es
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
in vec4 v[];
out vec4 c;
void main() {
  for (int i = 0; i < 3; ++i) { c = v[i]; gl_Position = gl_in[i].gl_Position; EmitVertex(); }
  EndPrimitive();
}

#version 450
// Each triangle as it comes, in orange, but the draw's second: what the stage emits is known only as it runs.
layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;
layout(location = 0) flat out vec4 tint;

void main() {
  if (gl_PrimitiveIDIn == 1) return;
  for (int i = 0; i < 3; ++i) {
    tint = vec4(1.0, 0.5, 0.0, 1.0);
    gl_Position = gl_in[i].gl_Position;
    EmitVertex();
  }
  EndPrimitive();
}

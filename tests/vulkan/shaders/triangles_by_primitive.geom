#version 450
// A triangle around each point, and a second above it for every other point: what the stage emits is known only as
// it runs.
layout(points) in;
layout(triangle_strip, max_vertices = 6) out;
layout(location = 0) flat out vec4 tint;

void emit_triangle(vec2 shift) {
  const vec2 corners[3] = vec2[](vec2(-0.1, -0.1), vec2(0.15, -0.12), vec2(0.02, 0.15));
  for (int i = 0; i < 3; ++i) {
    tint = vec4(1.0, 0.5, 0.0, 1.0);
    gl_Position = gl_in[0].gl_Position + vec4(corners[i] + shift, 0.0, 0.0);
    EmitVertex();
  }
  EndPrimitive();
}

void main() {
  emit_triangle(vec2(0.0));
  if (gl_PrimitiveIDIn % 2 == 1) emit_triangle(vec2(0.0, 0.4));
}

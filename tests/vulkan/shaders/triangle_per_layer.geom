#version 450
// A triangle around each point in layer 0, and one further right and up in layer 1, in orange.
layout(points) in;
layout(triangle_strip, max_vertices = 6) out;
layout(location = 0) flat out vec4 tint;

void emit_triangle(int layer, vec2 shift) {
  const vec2 corners[3] = vec2[](vec2(-0.1, -0.1), vec2(0.15, -0.12), vec2(0.02, 0.15));
  for (int i = 0; i < 3; ++i) {
    tint = vec4(1.0, 0.5, 0.0, 1.0);
    gl_Position = gl_in[0].gl_Position + vec4(corners[i] + shift, 0.0, 0.0);
    gl_Layer = layer;
    EmitVertex();
  }
  EndPrimitive();
}

void main() {
  emit_triangle(0, vec2(0.0));
  emit_triangle(1, vec2(0.3, 0.4));
}

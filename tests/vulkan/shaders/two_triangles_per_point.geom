#version 450
// Two invocations for each point, each two triangles that EndPrimitive parts: invocation n lies 0.5 n to the right,
// and its second triangle 0.4 up. What each invocation emits is the same, which the compiler counts.
layout(points, invocations = 2) in;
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
  emit_triangle(vec2(0.5 * float(gl_InvocationID), 0.0));
  emit_triangle(vec2(0.5 * float(gl_InvocationID), 0.4));
}

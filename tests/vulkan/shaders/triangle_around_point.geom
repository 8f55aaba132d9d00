#version 450
// An orange triangle around each point: every invocation emits the same, which the compiler counts.
layout(points) in;
layout(triangle_strip, max_vertices = 3) out;
layout(location = 0) flat out vec4 tint;

void main() {
  const vec2 corners[3] = vec2[](vec2(-0.3, -0.2), vec2(0.3, -0.25), vec2(0.05, 0.3));
  for (int i = 0; i < 3; ++i) {
    tint = vec4(1.0, 0.5, 0.0, 1.0);
    gl_Position = gl_in[0].gl_Position + vec4(corners[i], 0.0, 0.0);
    EmitVertex();
  }
  EndPrimitive();
}

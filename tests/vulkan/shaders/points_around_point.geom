#version 450
// Three points for each point: itself, four pixels to its right and four below, in orange.
layout(points) in;
layout(points, max_vertices = 3) out;
layout(location = 0) flat out vec4 tint;

void main() {
  const vec2 steps[3] = vec2[](vec2(0.0), vec2(0.125, 0.0), vec2(0.0, 0.25));
  for (int i = 0; i < 3; ++i) {
    tint = vec4(1.0, 0.5, 0.0, 1.0);
    gl_Position = gl_in[0].gl_Position + vec4(steps[i], 0.0, 0.0);
    gl_PointSize = 1.0;
    EmitVertex();
  }
}

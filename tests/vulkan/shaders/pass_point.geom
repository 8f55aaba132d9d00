#version 450
// Each point as it comes, of one pixel, in orange.
layout(points) in;
layout(points, max_vertices = 1) out;
layout(location = 0) flat out vec4 tint;

void main() {
  tint = vec4(1.0, 0.5, 0.0, 1.0);
  gl_Position = gl_in[0].gl_Position;
  gl_PointSize = 1.0;
  EmitVertex();
}

#version 450
// The points of the quad domain with this spacing, each of one pixel: u across 53 pixels from 4.3, v down 27
// from 2.3, so that no point lies near the edge of a pixel.
layout(quads, equal_spacing, point_mode) in;

void main() {
  vec2 window = vec2(4.3, 2.3) + gl_TessCoord.xy * vec2(53.0, 27.0);
  gl_Position = vec4(window / vec2(32.0, 16.0) - 1.0, 0.0, 1.0);
  gl_PointSize = 1.0;
}

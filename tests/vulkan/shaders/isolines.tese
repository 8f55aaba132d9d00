#version 450
// Each isoline of the patch from left to right, from the centre of pixel 4 to that of pixel 52, the lines 24 pixels
// of v apart from the centre of row 2 down.
layout(isolines, equal_spacing) in;

void main() {
  vec2 window = vec2(4.5, 2.5) + gl_TessCoord.xy * vec2(48.0, 24.0);
  gl_Position = vec4(window / vec2(32.0, 16.0) - 1.0, 0.0, 1.0);
}

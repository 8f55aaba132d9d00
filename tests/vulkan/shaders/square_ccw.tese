#version 450
// The quad domain as a square of the framebuffer, u to the right and v down, its triangles counter-clockwise in the domain.
layout(quads, equal_spacing, ccw) in;

void main() { gl_Position = vec4(gl_TessCoord.xy * 1.6 - 0.8, 0.0, 1.0); }

#version 450
// A triangle over the middle of the framebuffer, from the vertex number alone.
const vec2 kCorners[3] = vec2[](vec2(-0.5, -0.5), vec2(0.5, -0.5), vec2(0.0, 0.5));

void main() { gl_Position = vec4(kCorners[gl_VertexIndex % 3], 0.0, 1.0); }

#version 450
#extension GL_EXT_multiview : require
// The vertices' tint, and a quarter of green for each view.
layout(location = 0) flat in vec4 tint;
layout(location = 0) out vec4 colour;

void main() { colour = tint + vec4(0.0, 0.25 * float(gl_ViewIndex), 0.0, 0.0); }

#version 310 es
precision mediump float;
layout(location = 0) in vec4 coordinates;
layout(location = 0) out vec4 colour;
// Only a callee writes the output, which the entry function then writes to the colour buffer.
void paint() { colour = coordinates; }
void main() { paint(); }

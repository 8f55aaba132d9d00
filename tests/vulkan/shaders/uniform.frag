#version 450
// The colour of a uniform buffer of set 0.
layout(set = 0, binding = 0) uniform Colour { vec4 colour; } block;
layout(location = 0) out vec4 colour;

void main() { colour = block.colour; }

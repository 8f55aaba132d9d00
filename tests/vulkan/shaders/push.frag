#version 450
// The colour that the draw pushes.
layout(push_constant) uniform Constants { vec4 colour; } constants;
layout(location = 0) out vec4 colour;

void main() { colour = constants.colour; }

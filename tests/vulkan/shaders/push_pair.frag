#version 450
// The colour that the draw pushes into the first target, and its inverse into the second.
layout(push_constant) uniform Constants { vec4 colour; } constants;
layout(location = 0) out vec4 first;
layout(location = 1) out vec4 second;

void main() {
  first = constants.colour;
  second = vec4(1.0) - constants.colour;
}

#version 450
// The tint into the first target and its inverse into the second, so that the thread goes on after the first.
layout(location = 0) in vec4 tint;
layout(location = 0) out vec4 first;
layout(location = 1) out vec4 second;

void main() {
  first = tint;
  second = vec4(1.0) - tint;
}

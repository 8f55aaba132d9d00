#version 450
// Each vertex where its buffer puts it.
layout(location = 0) in vec2 position;

void main() { gl_Position = vec4(position, 0.0, 1.0); }

#version 450
// Each vertex where its buffer puts it, moved by its instance's offset.
layout(location = 0) in vec2 position;
layout(location = 1) in vec2 offset;

void main() { gl_Position = vec4(position + offset, 0.0, 1.0); }

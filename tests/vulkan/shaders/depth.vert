#version 450
// Each vertex where its buffer puts it, at the depth that it gives.
layout(location = 0) in vec3 position;

void main() { gl_Position = vec4(position, 1.0); }

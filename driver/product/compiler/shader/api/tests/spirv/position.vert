#version 310 es
in vec4 p;
void main() { gl_Position = p; }

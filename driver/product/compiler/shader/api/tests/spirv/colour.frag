#version 310 es
precision mediump float;
in vec4 c;
out vec4 o;
void main() { o = c; }

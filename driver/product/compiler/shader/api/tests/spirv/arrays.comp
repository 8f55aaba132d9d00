#version 310 es
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer B { float o[4]; } b;
shared float s[4];
void main() { s[1] = 2.0; s[2] = 3.0; b.o[1] = s[1]; b.o[3] = 4.0; }

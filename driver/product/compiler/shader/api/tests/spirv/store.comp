#version 310 es
layout(local_size_x = 64) in;
layout(std430, binding = 0) buffer Out { uint data[]; } outb;
void main() { outb.data[gl_GlobalInvocationID.x] = gl_GlobalInvocationID.x * 2u; }

#version 450
// Writes the low 8 bits of the vertex and instance numbers that it is given into red and green, of the base vertex
// into blue, and 255 less those of the base instance into alpha.
layout(location = 0) flat in ivec4 numbers;
layout(location = 0) out vec4 colour;

void main() { colour = vec4(vec3(numbers.xyz & 255), 255 - (numbers.w & 255)) / 255.0; }

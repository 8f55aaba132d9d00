#version 450
// Writes the vertex and instance numbers that it is given into red and green, their low 8 bits.
layout(location = 0) flat in ivec2 numbers;
layout(location = 0) out vec4 colour;

void main() { colour = vec4(vec2(numbers & 255) / 255.0, 0.0, 1.0); }

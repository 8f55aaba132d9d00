#version 450
// A point on the pixel of the vertex and instance numbers that two buffers give by vertex and by instance, which
// passes on the numbers that the draw gives them.
layout(location = 0) in int vertexNumber;
layout(location = 1) in int instanceNumber;

layout(location = 0) flat out ivec2 numbers;

void main() {
  numbers = ivec2(gl_VertexIndex, gl_InstanceIndex);
  gl_Position = vec4((float(vertexNumber) + 0.5) / 32.0 - 1.0, (float(instanceNumber) + 0.5) / 16.0 - 1.0, 0.5, 1.0);
  gl_PointSize = 1.0;
}

#version 450
#extension GL_ARB_shader_draw_parameters : require
// A point on the pixel of the vertex and instance numbers that two buffers give by vertex and by instance, which
// passes on the numbers that the draw gives them and the draw's base vertex and base instance.
layout(location = 0) in int vertexNumber;
layout(location = 1) in int instanceNumber;

layout(location = 0) flat out ivec4 numbers;

void main() {
  numbers = ivec4(gl_VertexIndex, gl_InstanceIndex, gl_BaseVertexARB, gl_BaseInstanceARB);
  gl_Position = vec4((float(vertexNumber) + 0.5) / 32.0 - 1.0, (float(instanceNumber) + 0.5) / 16.0 - 1.0, 0.5, 1.0);
  gl_PointSize = 1.0;
}

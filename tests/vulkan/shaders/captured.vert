#version 450
// Captures the numbers of its vertex and instance, which buffers give by vertex and by instance, into two
// transform-feedback buffers: buffer 0 takes the position at 0 and the numbers as floats at 16, buffer 1 the numbers
// as integers at 4.
layout(location = 0) in int vertexNumber;
layout(location = 1) in int instanceNumber;

layout(location = 0, xfb_buffer = 0, xfb_offset = 16) out vec4 numbers;
layout(location = 1, xfb_buffer = 1, xfb_offset = 4, xfb_stride = 16) flat out ivec2 ids;
layout(xfb_buffer = 0, xfb_stride = 32) out gl_PerVertex {
  layout(xfb_offset = 0) vec4 gl_Position;
};

void main() {
  numbers = vec4(vertexNumber, instanceNumber, vertexNumber * 2, 1.0);
  ids = ivec2(vertexNumber, -instanceNumber);
  gl_Position = vec4(float(vertexNumber) / 64.0, float(instanceNumber) / 8.0, 0.5, 1.0);
}

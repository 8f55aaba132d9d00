#version 450
// Captures the strips that it emits for each point of numbered.vert into two transform-feedback buffers, as
// captured.vert captures its vertices, each emitted vertex numbered 10 times the point's vertex number plus its place:
// a strip of four vertices, then, for the points whose number is odd, one of three.
layout(points) in;
layout(triangle_strip, max_vertices = 7) out;
layout(location = 0) flat in ivec4 numbers[];

layout(location = 0, xfb_buffer = 0, xfb_offset = 16) out vec4 captured;
layout(location = 1, xfb_buffer = 1, xfb_offset = 4, xfb_stride = 16) flat out ivec2 ids;
layout(xfb_buffer = 0, xfb_stride = 32) out gl_PerVertex {
  layout(xfb_offset = 0) vec4 gl_Position;
};

void emit(int number, int instance) {
  captured = vec4(number, instance, number * 2, 1.0);
  ids = ivec2(number, -instance);
  gl_Position = vec4(float(number) / 64.0, float(instance) / 8.0, 0.5, 1.0);
  EmitVertex();
}

void main() {
  int vertex = numbers[0].x, instance = numbers[0].y;
  for (int k = 0; k < 4; ++k) emit(10 * vertex + k, instance);
  EndPrimitive();
  if (vertex % 2 == 0) return;
  for (int k = 4; k < 7; ++k) emit(10 * vertex + k, instance);
  EndPrimitive();
}

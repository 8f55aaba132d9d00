#version 450
// Captures a strip of four vertices for each point of numbered.vert, as captured_strips.geom captures its first: what
// it emits is known before it runs.
layout(points) in;
layout(triangle_strip, max_vertices = 4) out;
layout(location = 0) flat in ivec4 numbers[];

layout(location = 0, xfb_buffer = 0, xfb_offset = 16) out vec4 captured;
layout(location = 1, xfb_buffer = 1, xfb_offset = 4, xfb_stride = 16) flat out ivec2 ids;
layout(xfb_buffer = 0, xfb_stride = 32) out gl_PerVertex {
  layout(xfb_offset = 0) vec4 gl_Position;
};

void main() {
  int vertex = numbers[0].x, instance = numbers[0].y;
  for (int k = 0; k < 4; ++k) {
    int number = 10 * vertex + k;
    captured = vec4(number, instance, number * 2, 1.0);
    ids = ivec2(number, -instance);
    gl_Position = vec4(float(number) / 64.0, float(instance) / 8.0, 0.5, 1.0);
    EmitVertex();
  }
  EndPrimitive();
}

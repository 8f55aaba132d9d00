#version 450
// Two line strips for each point, in orange: one of two segments, 5 and 4 pixels to the right, and below it one of
// 6 pixels, 3 pixels down.
layout(points) in;
layout(line_strip, max_vertices = 5) out;
layout(location = 0) flat out vec4 tint;

void emit(vec2 step) {
  tint = vec4(1.0, 0.5, 0.0, 1.0);
  gl_Position = gl_in[0].gl_Position + vec4(step, 0.0, 0.0);
  EmitVertex();
}

void main() {
  emit(vec2(0.0));
  emit(vec2(0.15625, 0.0));
  emit(vec2(0.28125, 0.0));
  EndPrimitive();
  emit(vec2(0.0, 0.1875));
  emit(vec2(0.1875, 0.1875));
  EndPrimitive();
}

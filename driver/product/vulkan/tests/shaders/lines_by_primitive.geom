#version 450
// As many lines as the primitive's number says, up to three: what it emits is known only as it runs.
layout(triangles, invocations = 2) in;
layout(line_strip, max_vertices = 6) out;
layout(location = 0) in vec4 tint_in[];
layout(location = 0) out vec4 tint;

void main() {
  for (int line = 0; line < min(gl_PrimitiveIDIn, 3); ++line) {
    for (int end = 0; end < 2; ++end) {
      tint = tint_in[end];
      gl_Position = gl_in[end].gl_Position + vec4(0.0, 0.1 * line, 0.0, 0.0);
      EmitVertex();
    }
    EndPrimitive();
  }
}

#version 450
// A compute shader of a few dozen instructions, whose compile is the cold cost that a warm pipeline cache saves.
layout(local_size_x = 64) in;
layout(set = 0, binding = 0) buffer Values { vec4 values[]; };
layout(push_constant) uniform Scale { vec4 scale; };

void main() {
  uint index = gl_GlobalInvocationID.x;
  vec4 value = values[index];
  for (int step = 0; step < 4; ++step) value = value * scale + sin(value.wzyx);
  values[index] = normalize(value) * length(scale);
}

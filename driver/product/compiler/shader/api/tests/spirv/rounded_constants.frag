#version 450
// The constant of a specialisation is known only to the compiler, which folds the arithmetic on it.
layout(constant_id = 0) const float kNumerator = 1.0;
layout(location = 0) out vec4 o_color;
layout(set = 0, binding = 0) uniform Inputs {
  float u_value;
};
void main() {
  o_color = vec4(kNumerator / 3.0, kNumerator * 0.1, u_value * 1e-40, u_value + 3.4028235e38);
}

#version 310 es
precision highp float;
struct Light { vec3 direction; float power; };
layout(location = 0) in vec3 normal;
layout(location = 0) out vec4 colour;
Light light(float power) { return Light(vec3(0.0, 0.0, 1.0), power); }
float lit(Light l) { return max(dot(normal, l.direction), 0.0) * l.power; }
void main() {
  colour = vec4(lit(light(2.0)));
  if (colour.r > 1.0) discard;
}

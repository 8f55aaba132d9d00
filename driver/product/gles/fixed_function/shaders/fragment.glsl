// The fragment stage of OpenGL ES 1.1. The generator defines the features in capitals, and follows this text with the
// samplers and coordinates of the active units and with textured().

#if FLAT
flat in mediump vec4 flatFrontColor;
flat in mediump vec4 flatBackColor;
#define frontColor flatFrontColor
#define backColor flatBackColor
#else
in mediump vec4 frontColor;
in mediump vec4 backColor;
#endif
in float fogDistance;
in float clipDistance;
out mediump vec4 fragmentColor;

mediump vec4 textured(mediump vec4 primary);

mediump vec4 dot3(mediump vec4 a, mediump vec4 b) { return vec4(4.0 * dot(a.rgb - 0.5, b.rgb - 0.5)); }

// How much of the fragment's own colour is left.
float visibility() {
  float range = abs(fogDistance), thickness = fogDensity * range;
#if FOG_LINEAR
  return fogEnd == fogStart ? -range : (fogEnd - range) / (fogEnd - fogStart);
#else
  return exp(-thickness * (FOG_SQUARED != 0 ? thickness : 1.0));
#endif
}

void main() {
#if CLIPS
  if ((clipDistance == 0.0 ? clipTie : clipDistance) < 0.0) discard;
#endif
#if SMOOTH_POINTS
  if (length(gl_PointCoord - 0.5) > 0.5) discard;
#endif
#if TWO_SIDED
  mediump vec4 color = textured(gl_FrontFacing ? frontColor : backColor);
#else
  mediump vec4 color = textured(frontColor);
#endif
#if FOG
  color.rgb = mix(fogColor.rgb, color.rgb, clamp(visibility(), 0.0, 1.0));
#endif
  // Both are compared as a colour buffer would hold them.
  const float ALPHA_STEPS = 255.0;
  if (!PASSES_ALPHA_TEST(round(color.a * ALPHA_STEPS), round(alphaReference * ALPHA_STEPS))) discard;
  fragmentColor = color;
}

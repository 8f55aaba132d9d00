// The vertex stage of OpenGL ES 1.1. The generator defines the features in capitals, and follows this text with the
// texture coordinates of the active units and with writeTextureCoordinates(). The outputs have the names and locations
// that the fragment programs read: element 1 of the two-sided colours is that of the front face.

layout(location = ATTRIBUTE_NORMAL) in vec3 givenNormal;
layout(location = ATTRIBUTE_POINT_SIZE) in float givenPointSize;
layout(location = ATTRIBUTE_POSITION) in vec4 givenPosition;
layout(location = ATTRIBUTE_COLOR) in vec4 givenColor;
layout(location = ATTRIBUTE_MATRIX_INDICES) in vec4 matrixIndices;
layout(location = ATTRIBUTE_WEIGHTS) in vec4 weights;

layout(location = 0) out mediump float var_ClipPlaneSignedDist;
layout(location = 1) out mediump float var_FogDist;
layout(location = 2) out mediump vec4 var_PrimaryColor;
#if TWO_SIDED
layout(location = 3) out mediump vec4 var_PrimaryColorTwosided[2];
#endif

vec4 eye;
vec3 normal;
vec2 corner;  // Of glDrawTex's rectangle, as zeros and ones.

void writeTextureCoordinates();

vec4 normalMap() { return vec4(normal, 1.0); }
vec4 reflectionMap() { return vec4(reflect(normalize(eye.xyz), normal), 1.0); }
vec4 cropped(int unit) { return vec4(mix(rectangleCrops[unit].xy, rectangleCrops[unit].zw, corner), 0.0, 1.0); }

void transform() {
#if SKINNING
  eye = vec4(0.0);
  normal = vec3(0.0);
  for (int unit = 0; unit < min(bones, VERTEX_UNITS); ++unit) {
    mat4 matrix = palette[int(matrixIndices[unit]) % PALETTE_MATRICES];
    eye += weights[unit] * (matrix * givenPosition);
    if (weights[unit] != 0.0) normal += weights[unit] * (givenNormal * inverse(mat3(matrix)));
  }
  gl_Position = projection * eye;
#else
  eye = modelview * givenPosition;
  normal = mat3(normalMatrix) * givenNormal;
  gl_Position = modelviewProjection * givenPosition;
#endif
#if NORMALIZES
  normal = normalize(normal);
#endif
}

float attenuate(vec3 coefficients, float range) { return dot(coefficients, vec3(1.0, range, range * range)); }

// Lighting works in half floats, which hold colours well enough. Where a light lies, and how far, keep full floats:
// the square of a distance beyond 256 is more than a half float holds.
precision mediump float;

float power(float base, float exponent) { return exponent == 0.0 ? 1.0 : pow(max(base, 0.0), exponent); }

vec4 lit(vec3 facing) {
#if COLOR_MATERIAL
  vec4 ambient = givenColor, diffuse = givenColor;
#else
  vec4 ambient = materialAmbient, diffuse = materialDiffuse;
#endif
  vec3 color = materialEmission.rgb + ambient.rgb * sceneAmbient.rgb;
  for (uint rest = enabledLights; rest != 0u; rest &= rest - 1u) {
    Light light = lights[findLSB(rest)];
    bool isPositional = light.position.w != 0.0;
    highp vec3 path = isPositional ? light.position.xyz / light.position.w - eye.xyz / eye.w : light.position.xyz;
    vec3 toLight = normalize(path);
    highp float strength = isPositional ? 1.0 / attenuate(light.attenuation, length(path)) : 1.0;
#if !ATTENUATION
    strength = 1.0;
#endif
#if SPOTLIGHTS
    if (light.spotCutoff < float(NO_SPOT_CUTOFF)) {
      float alignment = dot(-toLight, light.unitSpotDirection);
      strength *= alignment < cos(radians(light.spotCutoff)) ? 0.0 : power(alignment, light.spotExponent);
    }
#endif
    float incidence = max(dot(facing, toLight), 0.0);
    vec4 lightColor = ambient * light.ambient + incidence * diffuse * light.diffuse;
#if SPECULAR
    float highlight = incidence > 0.0 ? power(dot(facing, normalize(toLight + vec3(0.0, 0.0, 1.0))), shininess) : 0.0;
    lightColor += highlight * materialSpecular * light.specular;
#endif
    color += strength * lightColor.rgb;
  }
  return vec4(color, diffuse.a);
}

precision highp float;

// The size comes from attribute 1, which holds the point size where there is no array.
void sizePoint() {
#if POINT_SIZES
  float size = givenPointSize;
#if POINT_ATTENUATION
  size *= inversesqrt(attenuate(pointAttenuation, length(eye.xyz)));
#endif
  gl_PointSize = size > pointSizeFloor ? min(size, min(greatestPointSize, float(POINT_SIZE_LIMIT))) : pointSizeFloor;
#endif
}

void main() {
#if DRAW_TEX
  corner = vec2(gl_VertexID & 1, gl_VertexID >> 1);
  eye = vec4(0.0);
  gl_Position = vec4(mix(rectangleCorners.xy, rectangleCorners.zw, corner), rectangleDepth, 1.0);
  var_PrimaryColor = clamp(rectangleColor, 0.0, 1.0);
#else
  transform();
  sizePoint();
  var_PrimaryColor = clamp(LIGHTING != 0 ? lit(normal) : givenColor, 0.0, 1.0);
#endif
#if TWO_SIDED
  var_PrimaryColorTwosided[0] = clamp(lit(-normal), 0.0, 1.0);
  var_PrimaryColorTwosided[1] = var_PrimaryColor;
#endif
  var_FogDist = abs(eye.z) * fogFactor;
  var_ClipPlaneSignedDist = dot(clipPlane, eye);
  writeTextureCoordinates();
}

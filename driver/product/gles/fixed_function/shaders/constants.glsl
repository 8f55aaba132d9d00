// The uniform blocks, as constants.h lays them out.

precision highp float;
precision highp int;

layout(std140, binding = BLOCK_TRANSFORM) uniform Transform {
  mat4 modelview, projection, modelviewProjection, normalMatrix;
};

layout(std140, binding = BLOCK_PARAMETERS) uniform Parameters {
  vec4 environmentColors[TEXTURE_UNITS];
  vec4 clipPlane, fogColor;
  vec3 pointAttenuation;
  float pointSize, leastPointSize, greatestPointSize;
  float fogDensity, fogStart, fogEnd;
  float alphaReference, clipTie;
  int bones;
  float pointSizeFloor;
  float fogFactor;
};

struct Light {
  vec4 ambient, diffuse, specular, emission, position;
  vec3 spotDirection;
  float spotExponent;
  vec3 attenuation;
  float spotCutoff;
  vec3 unitSpotDirection;  // Zero for no direction.
};

layout(std140, binding = BLOCK_LIGHTING) uniform Lighting {
  Light lights[LIGHTS];
  vec4 sceneAmbient, materialAmbient, materialDiffuse, materialSpecular, materialEmission;
  float shininess;
  uint enabledLights;
};

layout(std140, binding = BLOCK_TEXTURE_MATRICES) uniform TextureMatrices { mat4 textureMatrices[TEXTURE_UNITS]; };
layout(std140, binding = BLOCK_PALETTE) uniform Palette { mat4 palette[PALETTE_MATRICES]; };

layout(std140, binding = BLOCK_RECTANGLE) uniform Rectangle {
  vec4 rectangleCorners, rectangleColor, rectangleCrops[TEXTURE_UNITS];
  float rectangleDepth;
};

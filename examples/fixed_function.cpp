// Draws a row of lit cubes that fade into fog with OpenGL ES 1.1, and writes the picture to a PNG file.
//
//   fixed_function [OUTPUT.png]

#include <array>

#include "examples/picture.h"

#include <GLES/gl.h>

namespace {

using Vector = std::array<GLfloat, 4>;

constexpr GLsizei kWidth = 640, kHeight = 320, kSamples = 4;
constexpr int kCubes = 6;
constexpr Vector kMist = {0.75f, 0.8f, 0.85f, 1};

void draw_cube() {
  // The side at z = 1 as a strip, counter-clockwise from outside, so that GL's default culling
  // keeps it; rotations preserve that winding.
  static constexpr GLbyte kFace[] = {-1, -1, 1, 1, -1, 1, -1, 1, 1, 1, 1, 1};
  // As an angle and an axis.
  constexpr Vector kTurns[] = {{0, 0, 1, 0},   {90, 0, 1, 0}, {180, 0, 1, 0},
                               {270, 0, 1, 0}, {90, 1, 0, 0}, {270, 1, 0, 0}};
  // No normal is set: GL's default, (0, 0, 1), is this side's own and turns with it.
  glVertexPointer(3, GL_BYTE, 0, kFace);
  for (const auto& [angle, x, y, z] : kTurns) {
    glPushMatrix();
    glRotatef(angle, x, y, z);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, std::size(kFace) / 3);
    glPopMatrix();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const headless::Context context(kWidth, kHeight, kSamples, 1);
  for (GLenum capability : {GL_DEPTH_TEST, GL_CULL_FACE, GL_LIGHTING, GL_LIGHT0, GL_COLOR_MATERIAL, GL_FOG})
    glEnable(capability);
  glEnableClientState(GL_VERTEX_ARRAY);
  // GL transforms the position by the current modelview matrix, still the identity here, so the
  // light stays fixed relative to the eye.
  glLightfv(GL_LIGHT0, GL_POSITION, Vector{-4, 5, 2, 1}.data());
  glFogfv(GL_FOG_COLOR, kMist.data());
  glFogf(GL_FOG_MODE, GL_EXP2);
  // A fragment keeps exp(-(0.05 * depth)^2) of its colour: about 0.91 at the first cube's centre,
  // 6 away, and 0.25 at the last's, 23.5 away.
  glFogf(GL_FOG_DENSITY, 0.05f);
  glMatrixMode(GL_PROJECTION);
  glFrustumf(-0.8f, 0.8f, -0.4f, 0.4f, 1, 50);
  glMatrixMode(GL_MODELVIEW);

  // The background has the fog's colour, so distant cubes fade into it.
  glClearColor(kMist[0], kMist[1], kMist[2], kMist[3]);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  for (int cube = 0; cube < kCubes; ++cube) {
    const float share = 1.0f * cube / kCubes;
    glLoadIdentity();
    glTranslatef(3.2f * cube - 3, 0, -6 - 3.5f * cube);
    glRotatef(35 + 20 * cube, 1, 1, 0.3f);
    glColor4f(1 - share, 0.45f, share, 1);
    draw_cube();
  }
  return headless::save_picture(argc > 1 ? argv[1] : "fixed_function.png", kWidth, kHeight);
}

// The operands of a texture message, lane by lane.
#pragma once

#include "simulator/core/message_units.h"
#include "simulator/graphics/texture/texture.h"

namespace quor::sim {

using Coordinates = Color;  // Of which three are used.

// Where one lane looks.
struct Lookup {
  Coordinates coordinates{};  // Those that the texture does not have are zero.
  unsigned face = 0;
  uint32_t layer = 0;
  TexelPosition offsets{};
  float reference = 0;
};

// How the coordinates change from one pixel to the next.
struct Gradients {
  Coordinates along_x{}, along_y{};
};

class TextureOperands {
 public:
  explicit TextureOperands(const TextureRequest& request);

  bool is_cube() const { return is_cube_; }
  unsigned dimensions() const { return dimensions_; }

  Lookup lookup(unsigned lane) const;
  // Of a fetch, whose coordinates are integers.
  TexelPosition position(unsigned lane) const;
  unsigned sample(unsigned lane) const;
  // The level of detail or the bias.
  float lod(unsigned lane) const;
  gpu::GradientDescriptor gradient_descriptor(unsigned lane) const;
  Gradients given_gradients(unsigned lane) const;
  // From the coordinates of the lane's quad.
  Gradients computed_gradients(unsigned lane) const;

 private:
  Coordinates coordinates(unsigned lane, unsigned& face) const;

  bool is_cube_;
  unsigned dimensions_;
  // Null for what the message does not have.
  std::array<const Lanes*, 3> axes_;
  const Lanes *gradients_, *extra_, *lod_, *reference_, *layer_, *offsets_, *face_;
};

}  // namespace quor::sim

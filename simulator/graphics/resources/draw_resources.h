#pragma once

#include "simulator/core/message_units.h"
#include "simulator/graphics/resources/element_array.h"
#include "simulator/graphics/texture/texture_unit.h"

namespace quor::sim {

// Serves the attribute, image and texture messages of one host thread during one job.
class DrawResources final : public ResourceUnit {
 public:
  DrawResources(GpuMemory& memory, const gpu::DrawDescriptor& draw) : memory_(memory), draw_(draw), textures_(memory) {}

  // Turns to the tables of another draw.
  void bind(const gpu::DrawDescriptor& draw) { draw_ = draw; }

  void load_element(const ElementRequest& request, unsigned count, Components& result) override;
  // What lies outside its array gets the address 0, and a conversion that reads no memory.
  void element_address(const ElementRequest& request, ConvertedAddress& result) override;
  void load_converted(LaneMask lanes, const ConvertedAddress& address, gpu::RegisterFormat format, unsigned count,
                      Components& result) override;
  void store_converted(LaneMask lanes, const ConvertedAddress& address, gpu::RegisterFormat format, unsigned count,
                       const Components& value) override;
  void texture(const TextureRequest& request, Components& result) override { textures_.serve(draw_, request, result); }

 private:
  template <typename Visit>
  void for_each_element(const ElementRequest& request, Visit visit);

  GpuMemory& memory_;
  gpu::DrawDescriptor draw_;
  TextureUnit textures_;
};

}  // namespace quor::sim

/*
 * Reads the descriptors of a fragment job from GPU memory, and raises a fault where a count or a
 * format is out of range. They lie back to back: the framebuffer descriptor, an extension if
 * flagged, then the render targets, so one address advances through them. From their fields the
 * constructor derives the sample table, the depth scale and the pixel boxes.
 */
#include "simulator/graphics/raster/framebuffer.h"

#include "gpu/formats/format_table.h"

namespace quor::sim {
namespace {

using namespace gpu;
using Descriptor = FramebufferDescriptor;

ColorTarget describe_target(const RenderTarget& descriptor, unsigned index) {
  TileFormat format = descriptor.get(RenderTarget::kTileFormat);
  ColorTarget target{descriptor, format_row(format), kIdentitySelection};
  // Raw formats have no row in the format table, so they are checked by range instead.
  if (is_raw(format) ? format > TileFormat::Raw128 : target.tile_row == FormatIndex::None) {
    raise_fault(EventCode::DataInvalidFault, "render target %u has the unknown tile format %u", index,
                to_underlying(format));
  }
  if (is_raw(format) || descriptor.get(RenderTarget::kYuv)) return target;

  FormatIndex stored = format_row(descriptor.get(RenderTarget::kFormat));
  ChannelSelection order = Swizzle::from_bits(descriptor.get(RenderTarget::kStorageOrder)).selection();
  // Starts from a pixel with nothing stored, then lets each stored component through in its own
  // place. Red and green alone give {red, green, zero, one}; the storage order decides which
  // channels exist, not where they go.
  target.channels = {Channel::Zero, Channel::Zero, Channel::Zero, Channel::One};
  for (unsigned i = 0; i < cobj_format_get_component_count(cobj_pixel_format::make(stored)); ++i) {
    if (order[i] <= Channel::Alpha) target.channels[to_underlying(order[i])] = order[i];
  }
  return target;
}

double depth_steps_of(DepthPrecision precision) {
  switch (precision) {
    // Sixteen ones, 65535, so that a depth of one encodes to the largest value.
    case DepthPrecision::Unorm16: return low_mask(16);
    case DepthPrecision::Unorm24: return low_mask(24);
    case DepthPrecision::Float32: return 0;
  }
  raise_fault(EventCode::DataInvalidFault, "the framebuffer has an unknown depth precision");
}

SamplePositionTable read_sample_positions(GpuMemory& memory, Address address, unsigned sample_count) {
  constexpr uint16_t kMiddle = SamplePositionTable::kPixelSize / 2;
  SamplePositionTable table;
  table.positions.fill({kMiddle, kMiddle});
  // With one sample the table in memory is not read, so its address does not matter.
  if (sample_count == 1) return table;
  table = memory.read<SamplePositionTable>(address, "sample positions");
  for (SamplePosition& position : table.positions) {
    // Keeps each sample within its own pixel, so that a box of pixels also bounds their samples.
    position.x = std::min<unsigned>(position.x, SamplePositionTable::kPixelSize - 1);
    position.y = std::min<unsigned>(position.y, SamplePositionTable::kPixelSize - 1);
  }
  return table;
}

}  // namespace

Framebuffer::Framebuffer(GpuMemory& memory, FramebufferPointer pointer) {
  if (!pointer.get(FramebufferPointer::kValid))
    raise_fault(EventCode::JobConfigFault, "the fragment job has no framebuffer");
  Address next = pointer.address();
  descriptor = memory.read<Descriptor>(next, "framebuffer descriptor");
  next += sizeof descriptor;
  if (descriptor.get(Descriptor::kHasExtension)) {
    extension = memory.read<FramebufferExtension>(next, "framebuffer extension");
    next += sizeof extension;
  }

  // The field holds the count less one, so there is at least one target.
  unsigned target_count = descriptor.get(Descriptor::kTargetCountMinus1) + 1;
  if (target_count > kMaxRenderTargets)
    raise_fault(EventCode::DataInvalidFault, "the framebuffer has %u render targets", target_count);
  for (unsigned index = 0; index < target_count; ++index) {
    targets.push_back(
        describe_target(memory.read<RenderTarget>(next + index * sizeof(RenderTarget), "render target"), index));
  }

  // A field of 2 means 4 samples. The limit also keeps arrays of kMaxSamples entries in range.
  sample_count = 1u << descriptor.get(Descriptor::kSamplesLog2);
  if (sample_count > kMaxSamples)
    raise_fault(EventCode::DataInvalidFault, "the framebuffer has %u samples", sample_count);
  sample_positions = read_sample_positions(memory, descriptor.get(Descriptor::kSamplePositions), sample_count);
  depth_steps = depth_steps_of(descriptor.get(Descriptor::kDepthPrecision));
  frame = {0, 0, descriptor.get(Descriptor::kWidthMinus1) + 1, descriptor.get(Descriptor::kHeightMinus1) + 1};
  area = {descriptor.get(Descriptor::kAreaMinX), descriptor.get(Descriptor::kAreaMinY),
          descriptor.get(Descriptor::kAreaMaxX) + 1, descriptor.get(Descriptor::kAreaMaxY) + 1};
}

}  // namespace quor::sim

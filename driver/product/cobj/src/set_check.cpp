// Whether a surface set is complete.

#include <algorithm>

#include "cobj/src/module.h"
#include "cobj/src/set_descriptors.h"

namespace quor {
namespace {

using enum SetFault;
using Format = cobj_pixel_format;

// The ways in which a set may read an image of another format.
constexpr Result (*kReinterpretations[])(Format&) = {
    gpu::cobj_format_map_depth,    gpu::cobj_format_map_stencil,        gpu::cobj_format_to_depth_stencil_as_color,
    gpu::cobj_format_to_plain_yuv, gpu::cobj_format_to_alternate_plain, gpu::cobj_format_to_alternate};

// Each rewrite gets its own copy of the image's format, so rewrites are tried singly and never
// chained. One that fails just does not apply. Formats of different interpretation are turned down
// before a rewrite is tried.
bool can_be_read_as(Format image, Format wanted) {
  if (image.get(Format::kInterpretation) != wanted.get(Format::kInterpretation)) return false;
  return cobj_format_same_data(image, wanted) || std::ranges::any_of(kReinterpretations, [&](auto rewrite) {
           Format rewritten = image;
           return !failed(rewrite(rewritten)) && cobj_format_same_data(rewritten, wanted);
         });
}

bool can_be_sampled_from(const cobj_surface_instance& image, cobj_extent origin) {
  // The record of an OFBC image points at its first header, whatever the view's origin, so another
  // origin would be lost.
  if (image.format.is_ofbc() && !cobj_extent_is_zero(origin)) return false;
  for (unsigned part = 0; part < image.part_count(); ++part) {
    cobj_extent tiles, remainder;
    if (!cobj_extent_div_block(origin, cobj_format_get_part_tile(image.format, part), tiles, remainder)) return false;
    unsigned alignment_log2 = cobj_layout_get_alignment(image.format, part, SurfaceUsage::Texture).required.base_log2;
    // A base_log2 of 6, for example, asks for a tile address that is a multiple of 64.
    if (cobj_address_of_pixel(image, part, origin) & low_mask(alignment_log2)) return false;
  }
  return true;
}

// Where the view of a level should lie. The axes that the set does not have are the view's own affair.
cobj_region expected_region(const cobj_surface_set& set, unsigned level, const cobj_region& actual) {
  constexpr uint32_t cobj_extent::*kAxes[] = {&cobj_extent::width, &cobj_extent::height, &cobj_extent::depth};
  cobj_extent origin = actual.origin();
  cobj_extent size = set.extent;
  for (auto axis : std::span(kAxes).first(set.shape.dimensions)) {
    // A base origin of 64 is expected at 16 in level 2. The size has a floor that the origin
    // lacks: a width of 5 shifts to 0 at level 3 and is raised to 1.
    origin.*axis = cobj_set_base_origin(set).*axis >> level;
    size.*axis = std::max(size.*axis >> level, 1u);
  }
  return cobj_region::at(origin, size);
}

// One call can report several faults, but a missing view or image ends it early, as there is
// nothing to compare. The address test under Misplaced runs only for a region that lies within the
// image.
Flags<SetFault> check_view(const cobj_surface_set& set, const cobj_surface_view* view, unsigned level) {
  if (!view || !view->instance) return MissingView;
  const cobj_surface_instance& image = *view->instance;
  cobj_region expected = expected_region(set, level, view->region);
  return Flags<SetFault>()
      .set(WrongLayout, image.format.layout() != set.format.layout())
      .set(NotSrgb, cobj_format_is_alternate_special(set.format) && !cobj_format_is_alternate_special(image.format))
      .set(WrongFormat, !can_be_read_as(image.format, set.format))
      .set(WrongSize, view->region.size() != expected.size())
      .set(WrongOrigin, view->region.origin() != expected.origin())
      .set(Misplaced,
           !view->region.lies_within(image.extent) || !can_be_sampled_from(image, cobj_set_record_origin(set, *view)));
}

Flags<SetFault> check_attributes(const cobj_surface_set& set) {
  // Depth counts towards the mip levels only in three dimensions. A multisampled set keeps its
  // sample count there.
  cobj_extent mipmapped{set.extent.width, set.extent.height, set.shape.dimensions == 3 ? set.extent.depth : 0};
  unsigned levels = cobj_format_is_yuv(set.format) ? 1 : cobj_extent_mip_levels(mipmapped);
  auto faults = Flags<SetFault>().set(TooFewLevels, last_level_of(set) >= levels);
  if (set.crop_mode == CropMode::None) return faults;
  cobj_region rectangle{set.crop.x, set.crop.y, 0, set.crop.width, set.crop.height, 0};
  // pack_range writes either a rectangle or a layer count, so a crop cannot be combined with
  // several layers.
  return faults.set(CropWithLayers, set.layer_count > 1).set(CropOutside, !rectangle.lies_within(set.extent));
}

}  // namespace

Flags<SetFault> cobj_set_check(const cobj_surface_set& set) {
  auto lock = set.lock();
  Flags<SetFault> faults = check_attributes(set);
  // Attribute faults return before the walk, because the walk takes its last level from the same
  // max_lod that may be too high. A buffer has no views to walk.
  if (faults || set.shape.buffer) return faults;
  for (unsigned layer = 0; layer < set.layer_count; ++layer) {
    for (unsigned level = base_level_of(set); level <= last_level_of(set); ++level) {
      for (unsigned face = 0; face < set.face_count(); ++face)
        faults |= check_view(set, cobj_set_find_view(set, layer, level, face), level);
    }
  }
  return faults;
}

}  // namespace quor

#include "gpu/formats/pixel_format.h"

#include <algorithm>
#include <optional>
#include <span>

#include "gpu/formats/format_table.h"

namespace quor::gpu {
namespace {

using enum FormatIndex;
using Format = cobj_pixel_format;

constexpr Channel k0 = Channel::Red, k1 = Channel::Green, k2 = Channel::Blue, k3 = Channel::Alpha,
                  kZero = Channel::Zero, kOne = Channel::One;
constexpr ChannelSelection kNothing{kZero, kZero, kZero, kZero};

constexpr struct {
  ChannelOrder order;
  ChannelSelection selection;
} cobj_channel_table[] = {
    {ChannelOrder::Rgba, {k0, k1, k2, k3}},           {ChannelOrder::Rgbx, {k0, k1, k2, kOne}},
    {ChannelOrder::Grba, {k1, k0, k2, k3}},           {ChannelOrder::Grbx, {k1, k0, k2, kOne}},
    {ChannelOrder::Bgra, {k2, k1, k0, k3}},           {ChannelOrder::Bgrx, {k2, k1, k0, kOne}},
    {ChannelOrder::Argb, {k1, k2, k3, k0}},           {ChannelOrder::Xrgb, {k1, k2, k3, kOne}},
    {ChannelOrder::Agrb, {k2, k1, k3, k0}},           {ChannelOrder::Xgrb, {k2, k1, k3, kOne}},
    {ChannelOrder::Abgr, {k3, k2, k1, k0}},           {ChannelOrder::Xbgr, {k3, k2, k1, kOne}},
    {ChannelOrder::Intensity, {k0, k0, k0, k0}},      {ChannelOrder::Luminance, {k0, k0, k0, kOne}},
    {ChannelOrder::LuminanceAlpha, {k0, k0, k0, k3}}, {ChannelOrder::Alpha, {kZero, kZero, kZero, k3}},
};

constexpr ChannelSelection kYuvSelections[] = {{k0, k1, k2, k3}, {k0, k2, k1, k3}, {k1, k0, k2, k3}, {k2, k0, k1, k3},
                                               {k2, k1, k0, k3}, {k1, k2, k0, k3}, kNothing,         kNothing};

std::optional<ChannelSelection> selection_of(ChannelOrder order) {
  for (const auto& row : cobj_channel_table) {
    if (row.order == order) return row.selection;
  }
  return std::nullopt;
}

bool has_flag(Format format, Flags<FormatFlag> any) { return cobj_format_get_descriptor(format).flags.has_any(any); }

template <typename T>
bool is_one_of(T value, std::initializer_list<T> list) {
  return std::ranges::find(list, value) != list.end();
}

struct IndexRewrite {
  FormatIndex from, to;
};

std::optional<FormatIndex> rewritten(FormatIndex index, std::span<const IndexRewrite> rewrites) {
  auto found = std::ranges::find(rewrites, index, &IndexRewrite::from);
  return found == rewrites.end() ? std::nullopt : std::optional(found->to);
}

Result map_aspect(Format& format, std::span<const IndexRewrite> rewrites) {
  std::optional<FormatIndex> view = rewritten(format.index(), rewrites);
  if (!view || !format.get(Format::kDepthStencil)) return Result::BadInput;
  format.set(Format::kIndex, *view);
  return Result::Ok;
}

Result narrow_astc(Format& format, ChannelOrder order, bool alternate) {
  static constexpr IndexRewrite kNarrow[] = {
      {Astc3dLdr, Astc3dNarrow}, {Astc3dHdr, Astc3dNarrow}, {Astc2dLdr, Astc2dNarrow}, {Astc2dHdr, Astc2dNarrow}};
  std::optional<FormatIndex> narrow = rewritten(format.index(), kNarrow);
  if (!narrow || format.get(Format::kAlternate)) return Result::BadInput;
  format.set(Format::kCode, format_code(*narrow, order)).set(Format::kAlternate, alternate);
  return Result::Ok;
}

bool is_known(YuvStandard standard) {
  using enum YuvStandard;
  return is_one_of(standard, {YuvStandard::None, Bt601, Bt709, Bt2020, RawUnspecified, RawBt601, RawBt709, RawBt2020});
}

bool is_known(YuvOrder order) { return order <= YuvOrder::Vyu; }

bool yuv_options_are_valid(Format format, const cobj_format_descriptor& row) {
  if (!is_known(format.get(Format::kYuvStandard)) || !is_known(format.get(Format::kYuvOrder))) return false;
  if (format.get(Format::kSrgb)) return false;
  bool is_planar = row.plane_count > 1;
  if (format.get(Format::kYuvSwapped) && (is_planar || is_one_of(format.index(), {Yuv8, Yuv16}))) return false;

  const FormatPlane& chroma = row.planes[is_planar ? 1 : 0];
  ChromaSiting siting = format.get(Format::kYuvSiting);
  if (chroma.block_width == 1 && siting != ChromaSiting::Cosited) return false;
  if (chroma.block_height == 1 && siting >= ChromaSiting::CenterY && siting < ChromaSiting::Replicated) return false;
  return !is_planar || format.get(Format::kYuvOrder) <= YuvOrder::Yvu;
}

bool ofbc_options_are_valid(Format format) {
  if (format.get(Format::kOfbcContentHints) || format.get(Format::kOfbcExtra)) return false;
  if (format.get(Format::kOfbcDoubleBuffer)) return false;
  if (!is_one_of(format.get(Format::kOfbcSuperblock), {OfbcSuperblock::Size64x4, OfbcSuperblock::Size32x8And64x4})) {
    return true;
  }
  return format.get(Format::kOfbcTiledHeaders) && format.get(Format::kOfbcSparse) && !format.get(Format::kOfbcSplit);
}

void choose_units(Format format, const cobj_format_descriptor& row, cobj_format_info& info) {
  if (row.flags.has_any(FormatFlag::BlockCompressed | FormatFlag::SharedExponent) || row.plane_count != 1) return;
  if (row.chroma_shift != PixelPair{} || format.is_ofbc()) return;
  unsigned pixel_bits = row.planes[0].bits;
  unsigned unit_bits = 0;
  if (row.flags.has(FormatFlag::UniformComponents))
    unit_bits = std::max(row.components[0].width(), 8u);
  else if (std::has_single_bit(pixel_bits))
    unit_bits = std::min(pixel_bits, 32u);
  else
    return;
  info.units_per_pixel = pixel_bits / unit_bits;
  info.log2_unit_bits = floor_log2(unit_bits);
}

cobj_channel_info locate_component(const cobj_format_descriptor& row, unsigned selected, const cobj_format_info& info) {
  unsigned stored = row.flags.has(FormatFlag::Reversed) ? row.component_count - 1 - selected : selected;
  const FormatComponent& component = row.components[stored];
  if (component.kind <= ChannelKind::One) return {.kind = component.kind};

  unsigned first_bit = 0;
  for (unsigned i = 0; i < stored && info.units_per_pixel; ++i) first_bit += row.components[i].width();
  return {static_cast<uint8_t>(first_bit >> info.log2_unit_bits),
          static_cast<uint8_t>(first_bit & low_mask(info.log2_unit_bits)), static_cast<uint8_t>(component.width()),
          component.extra_bits, component.kind};
}

uint32_t canonical_yuv(Format format) {
  // The GPU knows compressed YUV by the two-plane row of the same subsampling.
  static constexpr IndexRewrite kCompressed[] = {{Yuv420Packed8, Yuv420TwoPlane8},
                                                 {Yuyv8, Yuv422TwoPlane8},
                                                 {Yuv420Packed10, Yuv420TwoPlane10},
                                                 {Yuyv10, Yuv422TwoPlane10}};
  constexpr auto kUnusedSiting = static_cast<ChromaSiting>(to_underlying(ChromaSiting::Replicated) - 1);

  Format code = Format().set(Format::kOptions, format.get(Format::kOptions));
  if (format.is_ofbc())
    code.set(Format::kIndex, rewritten(format.index(), kCompressed).value_or(None));
  else if (!has_flag(format, FormatFlag::OfbcOnly))
    code.set(Format::kIndex, format.index());
  if (!is_known(code.get(Format::kYuvOrder))) code.set(Format::kYuvOrder, YuvOrder::Yuv);
  if (!is_known(code.get(Format::kYuvStandard))) code.set(Format::kYuvStandard, YuvStandard::None);
  if (code.get(Format::kYuvSiting) == kUnusedSiting) code.set(Format::kYuvSiting, ChromaSiting::Cosited);
  return code.code();
}

template <typename T>
bool equal_ignoring(Format a, Format b, BitField<T> field) {
  return (!a && !b) || (b && a.with(field, T{}) == b.with(field, T{}));
}

uint8_t astc_block_code(std::span<const uint8_t> edges, unsigned edge) {
  auto found = std::ranges::find(edges, edge);
  return edge && found != edges.end() ? found - edges.begin() : 0;
}

}  // namespace

uint8_t cobj_astc_block_code_2d(unsigned edge) { return astc_block_code(kAstc2dEdges, edge); }
uint8_t cobj_astc_block_code_3d(unsigned edge) { return astc_block_code(kAstc3dEdges, edge); }

ChannelSelection cobj_format_get_selection(Format format) {
  if (cobj_format_is_yuv(format)) return kYuvSelections[to_underlying(format.get(Format::kYuvOrder))];
  return selection_of(format.order()).value_or(kNothing);
}

cobj_format_info cobj_format_get_info(Format format) {
  const cobj_format_descriptor& row = cobj_format_get_descriptor(format);
  ChannelKind missing = row.flags.has(FormatFlag::Yuv) ? ChannelKind::One : ChannelKind::Zero;
  ChannelSelection selection = cobj_format_get_selection(format);

  cobj_format_info info;
  choose_units(format, row, info);
  for (size_t i = 0; i < selection.size(); ++i) {
    unsigned selected = to_underlying(selection[i]);
    if (selection[i] == kZero)
      info.channels[i].kind = ChannelKind::Zero;
    else if (selection[i] == kOne)
      info.channels[i].kind = ChannelKind::One;
    else if (selected >= row.component_count)
      info.channels[i].kind = missing;
    else
      info.channels[i] = locate_component(row, selected, info);
  }
  return info;
}

unsigned cobj_format_get_component_count(Format format) { return cobj_format_get_descriptor(format).component_count; }

unsigned cobj_format_get_plane_count(Format format) {
  unsigned parts_per_plane = !format.is_ofbc() ? 1 : format.get(Format::kOfbcDoubleBuffer) ? 3 : 2;
  return cobj_format_get_descriptor(format).plane_count * parts_per_plane;
}

ChromaShift cobj_format_get_chroma_shift(Format format) {
  PixelPair shift = cobj_format_get_descriptor(format).chroma_shift;
  return {shift.x, shift.y};
}

bool cobj_format_is_yuv(Format format) { return has_flag(format, FormatFlag::Yuv); }
bool cobj_format_is_astc(Format format) { return has_flag(format, FormatFlag::Astc2d | FormatFlag::Astc3d); }
bool cobj_format_is_shared_exponent(Format format) { return has_flag(format, FormatFlag::SharedExponent); }

bool cobj_format_is_compressed(Format format) {
  return format.is_ofbc() || format.layout() == LayoutKind::FixedRate || has_flag(format, FormatFlag::BlockCompressed);
}

bool cobj_format_is_alternate_special(Format format) {
  return format.get(Format::kSrgb) && !is_one_of(format.index(), {Astc2dNarrow, Astc3dNarrow});
}

bool cobj_format_is_valid(Format format) {
  using enum LayoutKind;
  const cobj_format_descriptor& row = cobj_format_get_descriptor(format);
  if (!row.flags.has(FormatFlag::Exists)) return false;
  if (!is_one_of(format.layout(), {Tiled, Linear, LinearEvenField, LinearOddField, Ofbc})) return false;
  if (row.flags.has(FormatFlag::Yuv) && !yuv_options_are_valid(format, row)) return false;
  if (!format.is_ofbc()) return !row.flags.has(FormatFlag::OfbcOnly);
  return row.flags.has(FormatFlag::OfbcAllowed) && ofbc_options_are_valid(format);
}

Result cobj_format_map_depth(Format& format) {
  static constexpr IndexRewrite kViews[] = {
      {Z16, Z16},     {Z32Float, Z32Float}, {Z32FloatX32, Z32FloatX32},   {X32Z32Float, X32Z32Float},
      {Z24X8, Z24X8}, {X8Z24, X8Z24},       {Z32FloatS8X24, Z32FloatX32}, {X24S8Z32Float, X32Z32Float},
      {Z24S8, Z24X8}, {S8Z24, X8Z24}};
  return map_aspect(format, kViews);
}

Result cobj_format_map_stencil(Format& format) {
  static constexpr IndexRewrite kViews[] = {{S8, S8},
                                            {X24S8, X24S8},
                                            {S8X24, S8X24},
                                            {X32S8X24, X32S8X24},
                                            {X24S8X32, X24S8X32},
                                            {Z24S8, X24S8},
                                            {S8Z24, S8X24},
                                            {Z32FloatS8X24, X32S8X24},
                                            {X24S8Z32Float, X24S8X32}};
  return map_aspect(format, kViews);
}

Result cobj_format_to_depth_stencil_as_color(Format& format) {
  static constexpr IndexRewrite kViews[] = {{Z24S8, Rgba8Unorm}, {S8Z24, Rgba8Unorm}};
  ChannelOrder order = format.index() == Z24S8 ? ChannelOrder::Rgba : ChannelOrder::Argb;
  TRY(map_aspect(format, kViews));
  format.set(Format::kOrder, order);
  return Result::Ok;
}

Result cobj_format_to_plain_yuv(Format& format) {
  static constexpr IndexRewrite kPlain[] = {
      {TileRgba4Dithered, Yuva8},    {TileRgba4, Yuva8},    {TileRgb5A1Dithered, Yuv10A2}, {TileRgb5A1, Yuv10A2},
      {TileRgb565Dithered, Yuv10A2}, {TileRgb565, Yuv10A2}, {TileRgb8A2Dithered, Yuv10A2}, {TileRgb8A2, Yuv10A2}};
  std::optional<FormatIndex> plain = rewritten(format.index(), kPlain);
  if (!plain) return Result::BadInput;

  YuvOrder order;
  if (is_one_of(format.order(), {ChannelOrder::Rgba, ChannelOrder::Rgbx}))
    order = YuvOrder::Yuv;
  else if (is_one_of(format.order(), {ChannelOrder::Grba, ChannelOrder::Grbx}))
    order = YuvOrder::Uyv;
  else if (is_one_of(format.order(), {ChannelOrder::Bgra, ChannelOrder::Bgrx}))
    order = YuvOrder::Vuy;
  else
    return Result::BadInput;
  format.set(Format::kCode, format_code(*plain)).set(Format::kYuvOrder, order).set(Format::kYuvFullRange, true);
  return Result::Ok;
}

Result cobj_format_to_alternate(Format& format) { return narrow_astc(format, ChannelOrder::Rgbx, true); }
Result cobj_format_to_alternate_plain(Format& format) { return narrow_astc(format, ChannelOrder::Rgba, false); }

bool cobj_format_compatible(Format a, Format b) { return equal_ignoring(a, b, Format::kLayout); }
bool cobj_format_equal_ignoring_low_byte(Format a, Format b) { return equal_ignoring(a, b, Format::kOrder); }

bool cobj_format_same_data(Format a, Format b) {
  if (!a || !b) return !a && !b;
  auto same = [&](auto field) { return a.get(field) == b.get(field); };
  if (!same(Format::kIndex)) return false;
  if (is_one_of(a.index(), {Astc2dNarrow, Astc3dNarrow})) return same(Format::kAlternate);
  if (!cobj_format_is_yuv(a)) return true;
  return same(Format::kYuvStandard) && same(Format::kYuvSiting) && same(Format::kYuvFullRange);
}

uint32_t cobj_format_canonical(Format format) {
  // The GPU reads one aspect of a combined format through the combined row.
  static constexpr IndexRewrite kCombined[] = {
      {Z24X8, Z24S8}, {X8Z24, S8Z24}, {X32S8X24, Z32FloatS8X24}, {X24S8X32, X24S8Z32Float}};
  FormatIndex index = format.index();
  if (index == None || to_underlying(index) >= kFormatRowCount) return 0;
  if (index == Yuv420Packed8 || (index >= Yuv8 && index < Astc2dNarrow)) return canonical_yuv(format);

  if (!has_flag(Format::make(index), FormatFlag::Exists)) index = None;
  ChannelOrder order = selection_of(format.order()) ? format.order() : ChannelOrder::Rgba;
  Format code = Format::make(rewritten(index, kCombined).value_or(index), order);
  return code.set(Format::kSrgb, format.get(Format::kSrgb)).code();
}

}  // namespace quor::gpu

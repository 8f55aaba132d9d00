// Images made from dma-bufs, and the formats and modifiers that those may have.
#include "egl/src/display.h"
#include "egl/src/fourcc.h"
#include "gpu/arith/primitives.h"

namespace quor {
namespace {

// The attribute names of one plane, so that loops can go by plane index instead of spelling out
// each name.
struct PlaneNames {
  EGLint fd, offset, pitch, modifier_low, modifier_high;
};

// The order here must be that of the fields of PlaneNames, since the braces initialise them by
// position.
#define PLANE(n)                                                                                        \
  {                                                                                                     \
    EGL_DMA_BUF_PLANE##n##_FD_EXT, EGL_DMA_BUF_PLANE##n##_OFFSET_EXT, EGL_DMA_BUF_PLANE##n##_PITCH_EXT, \
        EGL_DMA_BUF_PLANE##n##_MODIFIER_LO_EXT, EGL_DMA_BUF_PLANE##n##_MODIFIER_HI_EXT                  \
  }
constexpr PlaneNames kPlaneNames[kMaxImageParts] = {PLANE(0), PLANE(1), PLANE(2), PLANE(3)};
#undef PLANE

// 0 for a code that is not known. Not every known code has a pixel format.
unsigned plane_count(Fourcc code) {
  // The position of a string gives the plane count, starting at 1. Each code takes four characters
  // and a space, with short ones such as R8 padded, so the pieces of the first string must end in
  // a space to keep the stride of five.
  constexpr std::string_view kCodesByPlaneCount[] = {
      "BA30 AR30 AB30 XB30 RA30 BX30 XR30 RX30 R8   R16  C8   Y210 Y410 YU10 AR12 AB12 RA12 BA12 XR12 XB12 RX12 BX12 "
      "GR32 Y0L2 XR15 XB15 RX15 BX15 AR15 AB15 RA15 BA15 XR24 XB24 RX24 BX24 AR24 AB24 RA24 BA24 RG24 BG24 RGB8 BGR8 "
      "RG16 BG16 YVYU YUYV UYVY VYUY AYUV AB4H YU08",
      "Oxu0 P010 P210 NV12 NV21 NV16 NV61",
      "Oxu1 Oxu2 YU11 YV11 YU12 YV12 YU16 YV16 YU24 YV24 YUV9 YVU9",
  };
  // The code is compared as its bytes lie in memory, which spell the letters in order on a
  // little-endian CPU. NV12 is found at offset 15 of the second string, which gives 2.
  std::string_view letters(reinterpret_cast<const char*>(&code), sizeof(code));
  for (unsigned count = 1; std::string_view codes : kCodesByPlaneCount) {
    for (size_t at = 0; at < codes.size(); at += letters.size() + 1) {
      if (codes.substr(at, letters.size()) == letters) return count;
    }
    ++count;
  }
  return 0;
}

// Every plane of the format carries the same modifier, and the others none.
EGLint read_modifier(const EGLint* attributes, unsigned planes, uint64_t& modifier) {
  // A half that is missing stays an empty optional, so comparing two pairs also compares which
  // halves are present.
  auto halves = [&](unsigned plane) {
    return std::pair(eglp_find_attribute(attributes, kPlaneNames[plane].modifier_low),
                     eglp_find_attribute(attributes, kPlaneNames[plane].modifier_high));
  };
  auto [low, high] = halves(0);
  // Half a modifier is an error; having neither half is allowed.
  if (low.has_value() != high.has_value()) return EGL_BAD_PARAMETER;
  for (unsigned plane = 1; plane < kMaxImageParts; ++plane) {
    // When plane 0 has a modifier, a used plane that lacks it or differs in either half is
    // refused. Planes beyond the format's count may have neither half.
    bool agrees = plane < planes ? !low || halves(plane) == halves(0) : !halves(plane).first && !halves(plane).second;
    if (!agrees) return EGL_BAD_PARAMETER;
  }
  // The casts keep the bits of a negative half, so -1 becomes 0xFFFFFFFF. Giving no modifier
  // yields the same value as giving two zero halves.
  modifier = low ? gpu::join_words(uint32_t(*low), uint32_t(*high)) : 0;
  return EGL_SUCCESS;
}

// Missing hints default to Rec. 601, narrow range and siting 0. The hints are checked whatever the
// format is, so a bad value fails even an RGB import.
EGLint read_hints(const EGLint* attributes, YuvHints& hints) {
  EGLint space = eglp_find_attribute(attributes, EGL_YUV_COLOR_SPACE_HINT_EXT).value_or(EGL_ITU_REC601_EXT);
  EGLint range = eglp_find_attribute(attributes, EGL_SAMPLE_RANGE_HINT_EXT).value_or(EGL_YUV_NARROW_RANGE_EXT);
  if (!is_one_of(space, EGL_ITU_REC601_EXT, EGL_ITU_REC709_EXT, EGL_ITU_REC2020_EXT)) return EGL_BAD_ATTRIBUTE;
  if (!is_one_of(range, EGL_YUV_NARROW_RANGE_EXT, EGL_YUV_FULL_RANGE_EXT)) return EGL_BAD_ATTRIBUTE;
  // Siting values are only validated; they do not go into `hints`.
  for (EGLint name : {EGL_YUV_CHROMA_HORIZONTAL_SITING_HINT_EXT, EGL_YUV_CHROMA_VERTICAL_SITING_HINT_EXT}) {
    EGLint siting = eglp_find_attribute(attributes, name).value_or(EGL_YUV_CHROMA_SITING_0_EXT);
    if (!is_one_of(siting, EGL_YUV_CHROMA_SITING_0_EXT, EGL_YUV_CHROMA_SITING_0_5_EXT)) return EGL_BAD_ATTRIBUTE;
  }
  using enum YuvHints::Space;
  hints = YuvHints::of(space == EGL_ITU_REC601_EXT   ? Rec601
                       : space == EGL_ITU_REC709_EXT ? Rec709
                                                     : Rec2020,
                       range == EGL_YUV_FULL_RANGE_EXT ? YuvHints::Range::Full : YuvHints::Range::Narrow);
  return EGL_SUCCESS;
}

// With negative pitches the offsets name the first row, which is then the last in memory.
EGLint read_planes(const EGLint* attributes, Fourcc code, cobj_pixel_format format, EGLint height,
                   egl_plane_descriptor& planes, bool& bottom_up) {
  // Runs over all the possible planes, not just those in use, so that attributes for a plane the
  // format lacks are caught. For YV12, plane 1 reads the names of plane 2 and the reverse, as 3 -
  // 1 = 2.
  for (unsigned plane = 0; plane < kMaxImageParts; ++plane) {
    // The driver's order is Y, U, V.
    const PlaneNames& names = kPlaneNames[code == fourcc("YV12") && is_one_of(plane, 1, 2) ? 3 - plane : plane];
    auto fd = eglp_find_attribute(attributes, names.fd);
    auto offset = eglp_find_attribute(attributes, names.offset);
    auto pitch = eglp_find_attribute(attributes, names.pitch);
    if (plane >= plane_count(code)) {
      if (fd || offset || pitch) return EGL_BAD_ATTRIBUTE;
      continue;
    }
    if (!fd || !offset || !pitch || *fd < 0 || *offset < 0) return EGL_BAD_PARAMETER;
    // Plane 0 settles the direction for the whole image, and a later plane whose pitch has the
    // other sign is refused below.
    if (plane == 0) bottom_up = *pitch < 0;
    // Rounded up so that a partial block still has its row: height 5 with blocks 2 high gives 3
    // rows.
    int64_t rows = div_round_up<int64_t>(height, cobj_format_get_part_block(format, plane).height);
    // Finds the lowest address of the plane. With offset 768, pitch -256 and 4 rows it is 768 -
    // 256 * 3 = 0; an offset of 512 would give -256 and be refused.
    int64_t start = bottom_up ? *offset + *pitch * (rows - 1) : *offset;
    // INT32_MIN has to be turned away before the std::abs below, which cannot represent its
    // magnitude.
    if (bottom_up != (*pitch < 0) || start < 0 || *pitch == INT32_MIN) return EGL_BAD_PARAMETER;
    planes.offsets[plane] = start;
    planes.line_strides[plane] = std::abs(*pitch);
    planes.fds[plane] = *fd;
    planes.kinds[plane] = BufferMemory::DmaBuf;
  }
  return EGL_SUCCESS;
}

// How many entries to write. A capacity of 0 only asks for the count.
EGLint count_entries(size_t available, EGLint capacity, const void* entries, EGLint* count, size_t& written) {
  // The entries pointer is needed only when there is room to write, and the count pointer only
  // when the capacity is 0.
  if (capacity < 0 || (capacity > 0 ? !entries : !count)) return EGL_BAD_PARAMETER;
  written = std::min<size_t>(available, capacity);
  // With 10 available, a capacity of 4 reports 4, and a capacity of 0 reports 10 and writes
  // nothing.
  if (count) *count = capacity == 0 ? available : written;
  return EGL_SUCCESS;
}

}  // namespace

// Must cover every name that the readers above and eglp_import_dma_buf look up, so a new attribute
// has to be added here too.
bool eglp_is_dma_buf_attribute(EGLint name) {
  auto names_plane = [&](const PlaneNames& plane) {
    return is_one_of(name, plane.fd, plane.offset, plane.pitch, plane.modifier_low, plane.modifier_high);
  };
  return std::ranges::any_of(kPlaneNames, names_plane) ||
         is_one_of(name, EGL_WIDTH, EGL_HEIGHT, EGL_LINUX_DRM_FOURCC_EXT, EGL_YUV_COLOR_SPACE_HINT_EXT,
                   EGL_SAMPLE_RANGE_HINT_EXT, EGL_YUV_CHROMA_HORIZONTAL_SITING_HINT_EXT,
                   EGL_YUV_CHROMA_VERTICAL_SITING_HINT_EXT);
}

// `buffer` is assigned only once every attribute has passed, so an earlier error leaves it as it
// was.
EGLint eglp_import_dma_buf(eglp_display& display, const EGLint* attributes, bool is_protected, ColorBufferPtr& buffer) {
  // The -1 makes a missing size fail the same test as a negative one. A size of 0 gets past it.
  EGLint width = eglp_find_attribute(attributes, EGL_WIDTH).value_or(-1);
  EGLint height = eglp_find_attribute(attributes, EGL_HEIGHT).value_or(-1);
  Fourcc code = eglp_find_attribute(attributes, EGL_LINUX_DRM_FOURCC_EXT).value_or(0);
  if (width < 0 || height < 0 || code == 0) return EGL_BAD_PARAMETER;
  if (plane_count(code) == 0) return EGL_BAD_MATCH;

  uint64_t modifier = 0;
  YuvHints hints;
  EGL_TRY(read_modifier(attributes, plane_count(code), modifier));
  EGL_TRY(read_hints(attributes, hints));
  // Needs the modifier and the hints, and has to precede read_planes, which takes block heights
  // from the format. A code can have a plane count and still get 0 here.
  uint64_t format = egl_cobj_surface_format_create(code, modifier, hints.bits);
  if (!format) return EGL_BAD_MATCH;

  egl_plane_descriptor planes = {};
  bool bottom_up = false;
  EGL_TRY(read_planes(attributes, code, cobj_pixel_format::from_bits(format), height, planes, bottom_up));
  buffer = ColorBufferPtr::adopt(egl_color_buffer_wrap_external_planar(
      &display, &planes, width, height, nullptr, format, bottom_up, is_protected, EGL_FALSE, nullptr, nullptr));
  // A null buffer is reported as EGL_BAD_ALLOC, whatever made the wrapping fail.
  return require(buffer.get(), EGL_BAD_ALLOC);
}

}  // namespace quor

using namespace quor;

EGLBoolean eglQueryDmaBufFormatsEXT(EGLDisplay display, EGLint capacity, EGLint* formats, EGLint* count) {
  return eglp_display_call(display, [&](eglp_thread_state&, eglp_display&) {
    std::vector<Fourcc> codes = eglp_supported_fourccs();
    size_t written = 0;
    EGL_TRY(count_entries(codes.size(), capacity, formats, count, written));
    // `formats` may be null only when the capacity is 0, and then `written` is 0 and nothing is
    // copied.
    std::copy_n(codes.begin(), written, formats);
    return EGL_SUCCESS;
  });
}

EGLBoolean eglQueryDmaBufModifiersEXT(EGLDisplay display, EGLint code, EGLint capacity, EGLuint64KHR* modifiers,
                                      EGLBoolean* external_only, EGLint* count) {
  return eglp_display_call(display, [&](eglp_thread_state&, eglp_display&) {
    std::vector<DrmModifier> supported = eglp_supported_modifiers(code);
    // An empty list is an error, not a count of 0.
    if (supported.empty()) return EGL_BAD_PARAMETER;
    size_t written = 0;
    EGL_TRY(count_entries(supported.size(), capacity, modifiers, count, written));
    for (size_t i = 0; i < written; ++i) {
      modifiers[i] = supported[i].bits;
      // The hints are passed as 0, since the format is made only to ask whether it is YUV.
      auto format = cobj_pixel_format::from_bits(egl_cobj_surface_format_create(code, modifiers[i], 0));
      if (external_only) external_only[i] = cobj_format_is_yuv(format);
    }
    return EGL_SUCCESS;
  });
}

#include "egl/src/frame_saving.h"

#include <cstring>
#include <string>

#include "cdbg/settings.h"
#include "cobj/cpu_access.h"
#include "cutils/file.h"
#include "cutils/tga_header.h"
#include "egl/src/color_buffer.h"
#include "egl/src/fourcc.h"

namespace quor {
namespace {

constexpr size_t kMaxListedFrames = 5;

std::atomic<bool> is_enabled = false;
std::atomic<uint32_t> next_frame = 0;

enum class OfbcDumpLayout : uint8_t { Square444, Square420, Square422, WideDeep, Wide444, Wide420, Wide422 };

struct OfbcDumpHeader {
  char magic[4] = {'O', 'F', 'B', 'C'};
  uint16_t header_size = 32;
  uint16_t version = 5;
  uint32_t body_size = 0;
  uint8_t components = 0;
  OfbcDumpLayout layout = {};
  uint8_t color_transform = 0, split = 0;
  uint8_t component_bits[4] = {};
  uint16_t superblocks_across = 0, superblocks_down = 0;
  uint16_t width = 0, height = 0;
  uint16_t reserved = 0;
  uint8_t tiled_headers = 0;
  uint8_t padding = 0;
};
static_assert(sizeof(OfbcDumpHeader) == 32);

// The longest text each setting may hold, its end included; a longer one is cut.
constexpr size_t kFrameListChars = 40;
constexpr size_t kFrameRangeChars = 16;
constexpr size_t kFrequencyChars = 8;

std::string setting(const char* name, size_t capacity) {
  std::string text(capacity, '\0');
  cdbg_env_get_string(name, text.data(), capacity);
  return text.c_str();
}

// A list that is too long selects nothing.
bool is_listed(uint32_t frame) {
  std::string list = setting("QUOR_SAVE_FRAMES_LIST", kFrameListChars);
  size_t count = 0;
  bool found = false;
  char* rest = nullptr;
  for (char* token = strtok_r(list.data(), ",", &rest); token; token = strtok_r(nullptr, ",", &rest), ++count) {
    uint32_t listed;
    found |= std::sscanf(token, "%u", &listed) == 1 && listed == frame;
  }
  return found && count <= kMaxListedFrames;
}

bool eglp_frame_selected(uint32_t frame) {
  uint32_t first, last;
  bool has_range =
      std::sscanf(setting("QUOR_SAVE_FRAMES_TO_FILE_RANGE", kFrameRangeChars).c_str(), "%u,%u", &first, &last) == 2;
  int frequency = std::max(std::atoi(setting("QUOR_SAVE_FRAMES_TO_FILE_FREQUENCY", kFrequencyChars).c_str()), 1);
  return is_listed(frame) || ((!has_range || (frame >= first && frame <= last)) && frame % frequency == 0);
}

UniqueFile open_dump(uint32_t frame, const char* extension) {
  UniqueFile file;
  cutils_cfile_open(file, FileLocation::Output, ("frame_" + std::to_string(frame) + extension).c_str(),
                    FileMode::Write);
  return file;
}

OfbcDumpLayout dump_layout(cobj_pixel_format format, bool is_wide) {
  using enum OfbcDumpLayout;
  gpu::ChromaShift shift = cobj_format_get_chroma_shift(format);
  if (shift.y) return is_wide ? Wide420 : Square420;
  if (shift.x) return is_wide ? Wide422 : Square422;
  return !is_wide ? Square444 : egl_color_buffer_rgb_format_get_bpp(format.bits) > 16 ? WideDeep : Wide444;
}

void save_compressed(egl_color_buffer& buffer, uint32_t frame) {
  cobj_pixel_format format = buffer.format;
  const cobj_part &first = buffer.planes().front().part, &last = buffer.planes().back().part;
  cmem_mapping mapping;
  UniqueFile file = open_dump(frame, ".ofb");
  if (!file || failed(cmem_gpu_map_range(first.memory, mapping, first.offset, last.offset + last.size - first.offset)))
    return;
  cmem_mapping_sync_to_cpu(mapping);

  cobj_extent superblock = cobj_format_get_part_block(format, 0);
  OfbcDumpHeader header;
  header.body_size = mapping.size;
  header.components = cobj_format_is_yuv(format) ? 3 : cobj_format_get_component_count(format);
  header.layout = dump_layout(format, format.get(cobj_pixel_format::kOfbcSuperblock) == gpu::OfbcSuperblock::Size32x8);
  header.color_transform = format.get(cobj_pixel_format::kOfbcColorTransform);
  header.split = format.get(cobj_pixel_format::kOfbcSplit);
  header.tiled_headers = format.get(cobj_pixel_format::kOfbcTiledHeaders);
  std::copy_n(channel_sizes(format).begin(), header.components, header.component_bits);
  header.superblocks_across = div_round_up(buffer.width, superblock.width);
  header.superblocks_down = div_round_up(buffer.height, superblock.height);
  header.width = buffer.width;
  header.height = buffer.height;
  std::fwrite(&header, sizeof(header), 1, file.get());
  std::fwrite(mapping.data, mapping.size, 1, file.get());
}

void save_planes(egl_color_buffer& buffer, uint32_t frame) {
  UniqueFile file = open_dump(frame, ".yuv");
  for (unsigned index = 0; const auto& plane : buffer.planes()) {
    cmem_mapping mapping;
    if (!file || failed(cmem_gpu_map(plane.part.memory, mapping))) return;
    cmem_mapping_sync_to_cpu(mapping);
    cobj_extent elements = cobj_extent_div_block_round_up({buffer.width, buffer.height, 1},
                                                          cobj_format_get_part_block(buffer.format, index));
    size_t row_bytes = div_round_up(elements.width * cobj_format_get_plane_bits(buffer.format, index++), 8);
    for (size_t row = 0; row < elements.height; ++row) {
      if (std::fwrite(mapping.data + plane.part.offset + row * plane.line_stride, row_bytes, 1, file.get()) != 1)
        return;
    }
  }
}

void save_image(egl_color_buffer& buffer, uint32_t frame) {
  auto format = cobj_pixel_format::from_bits(egl_cobj_surface_format_create(fourcc("AR24"), 0, 0))
                    .set(cobj_pixel_format::kSrgb, buffer.format.get(cobj_pixel_format::kSrgb));
  std::vector<uint32_t> pixels(size_t{buffer.width} * buffer.height);
  int64_t pitch = buffer.width * sizeof(uint32_t);
  cobj_plane_map rows = buffer.y_inversion ? cobj_linear_plane(&pixels[pixels.size() - buffer.width], format, -pitch)
                                           : cobj_linear_plane(pixels.data(), format, pitch);
  if (cobj_view_copy(rows, cobj_view_init(cobj_surface_get_image(*eglp_color_buffer_get_instance(buffer)).get())) !=
      CopyResult::Ok)
    return;
  UniqueFile file = open_dump(frame, ".tga");
  if (!file) return;
  TgaHeader header{.width = uint16_t(buffer.width), .height = uint16_t(buffer.height)};
  std::fwrite(&header, sizeof(header), 1, file.get());
  std::fwrite(pixels.data(), sizeof(uint32_t), pixels.size(), file.get());
}

}  // namespace

bool eglp_frame_saving_enabled() { return is_enabled; }

void eglp_frame_saving_reset() {
  char value[2];
  is_enabled = cdbg_env_get_string("QUOR_SAVE_FRAMES_TO_FILE", value, sizeof(value)) == 1 && value[0] != '0';
}

void eglp_save_frame(egl_color_buffer& buffer) {
  uint32_t frame = next_frame++;
  if (buffer.is_protected || !eglp_frame_selected(frame)) return;
  if (buffer.format.is_ofbc()) return save_compressed(buffer, frame);
  if (cobj_format_is_yuv(buffer.format)) return save_planes(buffer, frame);
  save_image(buffer, frame);
}

}  // namespace quor

// A display of kernel mode setting, beside the framebuffer device: one CRTC, one plane, the connectors and modes that a
// test sets, dumb buffers in memory files (which also stand for their dma-bufs), frame buffers over them, one mode set
// and page flips, each flip with its completion event.
//
// An open device is the read end of a pipe, so that select and poll see its events as the kernel's; the events are
// written into the pipe as the kernel writes them, a `drm_event_vblank` each.

#include "simulator/display/mode_setting.h"

#include <drm_fourcc.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cutils/tga_header.h"
#include "simulator/display/control.h"
#include "simulator/kernel/device_file.h"

namespace quor::sim {
namespace {

using control::DrmDisplay;

// The objects' ids, as a kernel hands them out: one CRTC and one plane, and a run of connectors each with its own
// encoder.
constexpr uint32_t kCrtcId = 31;
constexpr uint32_t kPlaneId = 33;
// A connector and its encoder share an index: index 2 has the ids 42 and 62. The two ranges stay
// apart for up to twenty connectors.
constexpr uint32_t kFirstConnectorId = 40;
constexpr uint32_t kFirstEncoderId = 60;
// Ids of frame buffers and handles count up and are not reused after removal, so a stale one is
// refused instead of naming a newer object.
constexpr uint32_t kFirstFrameBufferId = 100;
constexpr uint32_t kFirstHandle = 1;
// Of every CRTC bit mask: the one CRTC.
constexpr uint32_t kOnlyCrtc = 1;
// The largest frame buffer.
constexpr uint32_t kLargestSide = 8192;
// The row pitch of a dumb buffer is a multiple of this many bytes.
constexpr uint32_t kPitchAlignment = 64;
constexpr uint32_t kBitsPerByte = 8;
constexpr uint32_t kPlanes = 4;
// How many bytes of events one read takes at most, as the library reads them.
constexpr size_t kEventBytes = 1024;
// Contexts below this version may lack the second handler's field, so the version has to be tested
// before that field is read.
constexpr int kEventContextWithSecondHandler = 3;

// A buffer lives while a handle, a frame buffer or an exported descriptor holds its memory file.
struct DumbBuffer {
  // The file is sized at once and reads as zeros until something is drawn, so a fresh buffer is
  // black with zero alpha.
  explicit DumbBuffer(uint64_t size) : memory(memfd_create("quor-dumb-buffer", MFD_CLOEXEC)), size(size) {
    checked(ftruncate(memory.get(), off_t(size)));
  }
  // Over the memory file of an exported descriptor.
  DumbBuffer(int fd, uint64_t size) : memory(fcntl(fd, F_DUPFD_CLOEXEC, 0)), size(size) {}

  // Identifies the memory file whichever descriptor leads to it, which is how an import recognizes
  // a buffer exported earlier.
  ino_t inode() const {
    struct stat status;
    checked(fstat(memory.get(), &status));
    return status.st_ino;
  }

  const Descriptor memory;
  const uint64_t size;
};

// Shares ownership of the buffer, so closing the handle leaves the frame buffer usable. Pitch and
// offset are in bytes and were checked by add_fb2 against the buffer's size; screen_of reads by
// them without a further check.
struct FrameBuffer {
  std::shared_ptr<DumbBuffer> buffer;
  uint32_t width, height, format, pitch, offset;
};

struct OpenCard {
  // The write end of the pipe whose read end the caller holds. page_flip writes events here and
  // handle_event reads them at the other end.
  std::unique_ptr<Descriptor> event_writer;
  // Set once a completion event is in the pipe and cleared by handle_event. It belongs to one open
  // card, so another descriptor's flip does not affect it.
  bool flip_pending = false;
};

// Never destroyed: the driver may still show frames while the process exits.
struct Card {
  // Guards every field below. It is not recursive, so code that runs with it held must not go back
  // through answer or the control functions.
  std::mutex mutex;
  DrmDisplay display;
  std::map<int, OpenCard> open_cards;  // By the descriptor that the caller holds.
  // The descriptor that may set modes and flip, or -1 when there is none.
  int master = -1;
  // One table for all open cards: a handle made through one descriptor is also found through
  // another, and closing a card leaves its handles in place.
  std::map<uint32_t, std::shared_ptr<DumbBuffer>> handles;
  std::map<ino_t, uint64_t> buffer_sizes;  // Of every buffer made, by its memory file.
  uint32_t next_handle = kFirstHandle;
  std::map<uint32_t, FrameBuffer> frame_buffers;
  uint32_t next_frame_buffer = kFirstFrameBufferId;
  // A copy of the frame buffer's record, not a reference into the map, so rm_fb can drop the id
  // while the page stays readable.
  std::shared_ptr<FrameBuffer> on_screen;
  // Set by the first successful mode set and not cleared afterwards. Until then page_flip is
  // refused and get_plane reports no CRTC.
  bool crtc_active = false;
  control::DrmActivity activity;
  uint32_t saved_frames = 0;
}& card = *new Card;

// Each of these is called with the card's lock held.

// 0xAARRGGBB of one pixel of the formats that the stand-in can show; an alpha that the format lacks reads as full.
bool read_pixel(uint32_t format, const uint8_t* bytes, uint32_t& argb) {
  uint32_t word = 0;
  switch (format) {
    case DRM_FORMAT_ARGB8888:
    case DRM_FORMAT_XRGB8888:
      std::memcpy(&word, bytes, sizeof(word));
      argb = format == DRM_FORMAT_XRGB8888 ? word | 0xFF000000u : word;
      return true;
    case DRM_FORMAT_ABGR8888:
    case DRM_FORMAT_XBGR8888:
      std::memcpy(&word, bytes, sizeof(word));
      // Alpha and green stay in place while red and blue change sides: 0x80112233 becomes
      // 0x80332211.
      argb = (word & 0xFF00FF00u) | (word >> 16 & 0xFFu) | (word & 0xFFu) << 16;
      if (format == DRM_FORMAT_XBGR8888) argb |= 0xFF000000u;
      return true;
    case DRM_FORMAT_RGB565: {
      uint16_t half;
      std::memcpy(&half, bytes, sizeof(half));
      const auto widen = [](uint32_t value, uint32_t bits) {
        // Rounds to the nearest of 0..255, so that a full channel stays full: five bits of 31 give
        // (7905 + 16) / 31 = 255, and 16 gives 132.
        return (value * 255 + (1u << bits) / 2) / ((1u << bits) - 1);
      };
      argb = 0xFF000000u | widen(half >> 11, 5) << 16 | widen(half >> 5 & 0x3F, 6) << 8 | widen(half & 0x1F, 5);
      return true;
    }
    // A format can be accepted for a frame buffer and still end here, such as AR30 from the
    // default plane formats. Such a page goes on screen but has no readable pixels.
    default: return false;
  }
}

// Every format but RGB565 counts as four bytes, also those that read_pixel refuses; add_fb2 bases
// its pitch check on this.
uint32_t bytes_per_pixel(uint32_t format) { return format == DRM_FORMAT_RGB565 ? 2 : 4; }

// Empty for a format that cannot be shown.
control::Screen screen_of(const FrameBuffer& shown) {
  control::Screen screen{shown.width, shown.height, {}, card.activity.flips};
  // Takes whole rows with their padding. A width of 1366 at four bytes a pixel has 5464 bytes of
  // pixels but a pitch of 5504, so the second row starts at byte 5504.
  std::vector<uint8_t> rows(size_t(shown.pitch) * shown.height);
  checked(int(pread(shown.buffer->memory.get(), rows.data(), rows.size(), shown.offset)));
  screen.pixels.reserve(size_t(shown.width) * shown.height);
  for (uint32_t y = 0; y < shown.height; ++y) {
    for (uint32_t x = 0; x < shown.width; ++x) {
      uint32_t argb;
      // The format is the same for the whole page, so a refusal comes at the first pixel; the
      // result keeps its size but has no pixels.
      if (!read_pixel(shown.format, &rows[size_t(y) * shown.pitch + x * bytes_per_pixel(shown.format)], argb))
        return {shown.width, shown.height, {}, card.activity.flips};
      screen.pixels.push_back(argb);
    }
  }
  return screen;
}

bool saves_frames() {
  const char* setting = std::getenv("QUOR_SAVE_FRAMES_TO_FILE");
  // Unset, empty, or anything that starts with 0 means no. The variable is read again for each
  // page shown.
  return setting && setting[0] && setting[0] != '0';
}

// Writes frame_N.tga, N counting the pages shown, when QUOR_SAVE_FRAMES_TO_FILE asks for it.
void save_frame(const FrameBuffer& shown) {
  // Counts before the test, so that a file's number matches the page's place among those shown
  // even when saving is off for some of them.
  const uint32_t frame = card.saved_frames++;
  if (!saves_frames()) return;
  const control::Screen screen = screen_of(shown);
  if (screen.pixels.empty()) return;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(("frame_" + std::to_string(frame) + ".tga").c_str(), "wb"),
                                             std::fclose);
  if (!file) return;
  const TgaHeader header{.width = uint16_t(screen.width), .height = uint16_t(screen.height)};
  std::fwrite(&header, sizeof(header), 1, file.get());
  // Writes the bottom row first. The decrement inside the condition lets the unsigned counter
  // cover row 0 and then stop: a height of 3 gives rows 2, 1, 0.
  for (uint32_t row = screen.height; row-- > 0;)
    std::fwrite(&screen.pixels[size_t(row) * screen.width], sizeof(uint32_t), screen.width, file.get());
}

void show(uint32_t fb_id) {
  // The caller must have checked the id: a missing one makes at() throw std::out_of_range, which
  // answer does not catch.
  card.on_screen = std::make_shared<FrameBuffer>(card.frame_buffers.at(fb_id));
  card.activity.shown.push_back(fb_id);
  save_frame(*card.on_screen);
}

// The way in for the driver's calls: runs the call under the card's lock and turns a Refusal or
// failed allocation into errno and the given failure value. Other exceptions pass through, so
// calls should refuse with require or Refusal.
template <typename Call>
auto answer(decltype(std::declval<Call>()()) on_failure, Call call) {
  std::lock_guard lock(card.mutex);
  try {
    return call();
  } catch (const Refusal& refusal) {
    errno = refusal.error;
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  }
  return on_failure;
}

// The library's calls that return minus errno.
template <typename Call>
int answer_with_error(Call call) {
  // The comma turns a call without a result into 0, so that -1 can only mean failure. A refusal
  // with EBUSY thus returns -EBUSY.
  return answer(-1, [&] { return call(), 0; }) == 0 ? 0 : -errno;
}

// Uses find so that an unknown descriptor is refused and not added to the map. The reference is
// good while the lock is held and the card stays open.
OpenCard& open_card(int fd) {
  auto found = card.open_cards.find(fd);
  require(found != card.open_cards.end(), EBADF);
  return found->second;
}

uint32_t connector_count() { return uint32_t(card.display.connectors.size()); }

// One block from malloc that holds the record and, behind it, the arrays that it points to, as the library's free
// functions take them back.
template <typename Record>
class Block {
 public:
  // The extra bytes must cover all arrays taken later, since array() does not check. Zeroed memory
  // leaves fields that are not filled in as 0 or null. The block is not freed here; it passes to
  // the caller with record().
  explicit Block(size_t extra) : memory_(static_cast<uint8_t*>(std::calloc(1, sizeof(Record) + extra))) {
    if (!memory_) throw std::bad_alloc();
    next_ = memory_ + sizeof(Record);
  }
  Record* record() const { return reinterpret_cast<Record*>(memory_); }
  // Hands out the space behind the record in the order of the calls, without aligning it, so each
  // array has to begin where its type may.
  template <typename T>
  T* array(size_t count) {
    T* start = reinterpret_cast<T*>(next_);
    next_ += count * sizeof(T);
    return start;
  }

 private:
  uint8_t* memory_;
  uint8_t* next_;
};

// The timings stay zero; only size, refresh rate, type and a name such as "1920x1080" are filled
// in.
drmModeModeInfo mode_info(const control::DrmMode& mode) {
  drmModeModeInfo info{};
  info.hdisplay = uint16_t(mode.width);
  info.vdisplay = uint16_t(mode.height);
  info.vrefresh = mode.refresh_hertz;
  info.type = mode.type;
  std::snprintf(info.name, sizeof(info.name), "%ux%u", mode.width, mode.height);
  return info;
}

// Name, type and timings are ignored, so a caller may build a mode itself: 1920x1080 at 60 matches
// the listed one, at 30 it does not.
bool same_mode(const drmModeModeInfo& left, const drmModeModeInfo& right) {
  return left.hdisplay == right.hdisplay && left.vdisplay == right.vdisplay && left.vrefresh == right.vrefresh;
}

int open_device(const char* path, int) {
  return answer(-1, [&] {
    require(std::strcmp(path, "/dev/dri/card0") == 0, ENOENT);
    int ends[2];
    // Must not block: handle_event reads with the card's lock held, and waiting on an empty pipe
    // would stop the flip that could fill it.
    checked(pipe2(ends, O_CLOEXEC | O_NONBLOCK));
    card.open_cards[ends[0]].event_writer = std::make_unique<Descriptor>(ends[1]);
    return ends[0];
  });
}

int close_device(int fd) {
  return answer(-1, [&] {
    // Erasing first ensures that only descriptors from open_device are closed, and drops the write
    // end with the entry.
    require(card.open_cards.erase(fd) == 1, EBADF);
    // Gives up the master role with the descriptor, so that another card can take it and a reused
    // descriptor number does not inherit it.
    if (card.master == fd) card.master = -1;
    return checked(close(fd));
  });
}

void create_dumb(drm_mode_create_dumb& request) {
  require(request.width && request.height && request.bpp && request.width <= kLargestSide &&
          request.height <= kLargestSide);
  // Rounds each pixel up to whole bytes, so 15 bits take 2.
  const uint32_t row_bytes = request.width * ((request.bpp + kBitsPerByte - 1) / kBitsPerByte);
  // Rounds up to the alignment: 1366 pixels of 32 bits take 5464 bytes, which become (5464 + 63) /
  // 64 * 64 = 5504. With 768 rows the size is 4227072.
  request.pitch = (row_bytes + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
  request.size = uint64_t(request.pitch) * request.height;
  auto buffer = std::make_shared<DumbBuffer>(request.size);
  card.buffer_sizes[buffer->inode()] = request.size;
  request.handle = card.next_handle++;
  card.handles[request.handle] = buffer;
  card.activity.dumb_widths.push_back(request.width);
}

std::shared_ptr<DumbBuffer> buffer_of(uint32_t handle) {
  auto found = card.handles.find(handle);
  require(found != card.handles.end(), ENOENT);
  return found->second;
}

void export_buffer(drm_prime_handle& request) {
  const int flags = (request.flags & DRM_CLOEXEC) ? F_DUPFD_CLOEXEC : F_DUPFD;
  // The caller gets its own descriptor of the memory file, which keeps the pixels alive after the
  // handle is closed.
  request.fd = checked(fcntl(buffer_of(request.handle)->memory.get(), flags, 0));
}

void import_buffer(drm_prime_handle& request) {
  struct stat status;
  require(fstat(request.fd, &status) == 0, EBADF);
  // Only files that create_dumb made are accepted. The size comes from its record, not from the
  // caller.
  auto found = card.buffer_sizes.find(status.st_ino);
  require(found != card.buffer_sizes.end());
  // Each import makes a new handle, even for a buffer that already has one. Both lead to the same
  // pixels, and each needs its own close.
  request.handle = card.next_handle++;
  card.handles[request.handle] = std::make_shared<DumbBuffer>(request.fd, found->second);
}

int request(int fd, unsigned long code, void* argument) {
  return answer(-1, [&] {
    // Called only for its check that the descriptor is open; this comes before the argument is
    // looked at.
    open_card(fd);
    require(argument != nullptr, EFAULT);
    switch (code) {
      // Accepted without any effect.
      case DRM_IOCTL_SET_CLIENT_CAP: break;
      case DRM_IOCTL_MODE_CREATE_DUMB: create_dumb(*static_cast<drm_mode_create_dumb*>(argument)); break;
      case DRM_IOCTL_PRIME_HANDLE_TO_FD: export_buffer(*static_cast<drm_prime_handle*>(argument)); break;
      case DRM_IOCTL_PRIME_FD_TO_HANDLE: import_buffer(*static_cast<drm_prime_handle*>(argument)); break;
      case DRM_IOCTL_GEM_CLOSE:
        require(card.handles.erase(static_cast<drm_gem_close*>(argument)->handle) == 1, ENOENT);
        break;
      default: throw Refusal{ENOTTY};
    }
    return 0;
  });
}

int set_master(int fd) {
  return answer(-1, [&] {
    open_card(fd);
    // Asking again as the present master succeeds; another descriptor gets EBUSY until the role is
    // dropped or its holder closes.
    require(card.master == -1 || card.master == fd, EBUSY);
    card.master = fd;
    return 0;
  });
}

int drop_master(int fd) {
  return answer(-1, [&] {
    open_card(fd);
    require(card.master == fd);
    card.master = -1;
    return 0;
  });
}

drmModeResPtr get_resources(int fd) {
  return answer(static_cast<drmModeResPtr>(nullptr), [&] {
    open_card(fd);
    const uint32_t connectors = connector_count();
    const size_t fbs = card.frame_buffers.size();
    // Room for four arrays in the order they are taken below: frame buffers, one CRTC, connectors,
    // encoders. Two frame buffers and one connector need (2 + 1 + 2) * 4 = 20 bytes.
    Block<drmModeRes> block((fbs + 1 + 2 * connectors) * sizeof(uint32_t));
    drmModeRes& resources = *block.record();
    resources.count_fbs = int(fbs);
    resources.fbs = block.array<uint32_t>(fbs);
    for (size_t index = 0; const auto& [id, unused] : card.frame_buffers) resources.fbs[index++] = id;
    resources.count_crtcs = 1;
    resources.crtcs = block.array<uint32_t>(1);
    resources.crtcs[0] = kCrtcId;
    resources.count_connectors = int(connectors);
    resources.connectors = block.array<uint32_t>(connectors);
    resources.count_encoders = int(connectors);
    resources.encoders = block.array<uint32_t>(connectors);
    for (uint32_t index = 0; index < connectors; ++index) {
      resources.connectors[index] = kFirstConnectorId + index;
      resources.encoders[index] = kFirstEncoderId + index;
    }
    resources.max_width = resources.max_height = kLargestSide;
    return block.record();
  });
}

drmModeConnectorPtr get_connector(int fd, uint32_t connector_id) {
  return answer(static_cast<drmModeConnectorPtr>(nullptr), [&] {
    open_card(fd);
    require(connector_id >= kFirstConnectorId && connector_id - kFirstConnectorId < connector_count(), ENOENT);
    const uint32_t index = connector_id - kFirstConnectorId;
    // All connectors list the same modes, the disconnected ones too, so callers must go by the
    // connection field and not by an empty list.
    const std::vector<control::DrmMode>& modes = card.display.modes;
    Block<drmModeConnector> block(modes.size() * sizeof(drmModeModeInfo) + sizeof(uint32_t));
    drmModeConnector& connector = *block.record();
    connector.connector_id = connector_id;
    connector.encoder_id = kFirstEncoderId + index;
    connector.connector_type = DRM_MODE_CONNECTOR_HDMIA;
    connector.connection = card.display.connectors[index] ? DRM_MODE_CONNECTED : DRM_MODE_DISCONNECTED;
    connector.mmWidth = card.display.width_mm;
    connector.mmHeight = card.display.height_mm;
    connector.count_modes = int(modes.size());
    connector.modes = block.array<drmModeModeInfo>(modes.size());
    for (size_t mode = 0; mode < modes.size(); ++mode) connector.modes[mode] = mode_info(modes[mode]);
    connector.count_encoders = 1;
    connector.encoders = block.array<uint32_t>(1);
    connector.encoders[0] = kFirstEncoderId + index;
    return block.record();
  });
}

drmModeEncoderPtr get_encoder(int fd, uint32_t encoder_id) {
  return answer(static_cast<drmModeEncoderPtr>(nullptr), [&] {
    open_card(fd);
    require(encoder_id >= kFirstEncoderId && encoder_id - kFirstEncoderId < connector_count(), ENOENT);
    Block<drmModeEncoder> block(0);
    drmModeEncoder& encoder = *block.record();
    encoder.encoder_id = encoder_id;
    encoder.encoder_type = DRM_MODE_ENCODER_TMDS;
    // Reported whether or not a mode is set, unlike the plane's CRTC, which is 0 until the first
    // mode set.
    encoder.crtc_id = kCrtcId;
    encoder.possible_crtcs = kOnlyCrtc;
    return block.record();
  });
}

drmModePlaneResPtr get_plane_resources(int fd) {
  return answer(static_cast<drmModePlaneResPtr>(nullptr), [&] {
    open_card(fd);
    Block<drmModePlaneRes> block(sizeof(uint32_t));
    drmModePlaneRes& resources = *block.record();
    resources.count_planes = 1;
    resources.planes = block.array<uint32_t>(1);
    resources.planes[0] = kPlaneId;
    return block.record();
  });
}

drmModePlanePtr get_plane(int fd, uint32_t plane_id) {
  return answer(static_cast<drmModePlanePtr>(nullptr), [&] {
    open_card(fd);
    require(plane_id == kPlaneId, ENOENT);
    const std::vector<uint32_t>& formats = card.display.plane_formats;
    Block<drmModePlane> block(formats.size() * sizeof(uint32_t));
    drmModePlane& plane = *block.record();
    plane.plane_id = kPlaneId;
    plane.crtc_id = card.crtc_active ? kCrtcId : 0;
    plane.possible_crtcs = kOnlyCrtc;
    plane.count_formats = uint32_t(formats.size());
    plane.formats = block.array<uint32_t>(formats.size());
    std::copy(formats.begin(), formats.end(), plane.formats);
    return block.record();
  });
}

int add_fb2(int fd, uint32_t width, uint32_t height, uint32_t format, const uint32_t handles[kPlanes],
            const uint32_t pitches[kPlanes], const uint32_t offsets[kPlanes], uint32_t* fb_id, uint32_t) {
  return answer_with_error([&] {
    open_card(fd);
    // Only the first plane's handle, pitch and offset are used.
    std::shared_ptr<DumbBuffer> buffer = buffer_of(handles[0]);
    require(width && height && width <= kLargestSide && height <= kLargestSide);
    // The first test keeps each row's pixels within its pitch, the second keeps the last row
    // within the buffer, in 64 bits so that the product cannot wrap. 720 rows of 5120 bytes fill
    // 3686400 bytes exactly, so any offset above 0 would be refused there.
    require(pitches[0] >= width * bytes_per_pixel(format) &&
            uint64_t(pitches[0]) * height + offsets[0] <= buffer->size);
    *fb_id = card.next_frame_buffer++;
    card.frame_buffers[*fb_id] = {std::move(buffer), width, height, format, pitches[0], offsets[0]};
  });
}

int rm_fb(int fd, uint32_t fb_id) {
  return answer_with_error([&] {
    open_card(fd);
    require(card.frame_buffers.erase(fb_id) == 1, ENOENT);
  });
}

int set_crtc(int fd, uint32_t crtc_id, uint32_t fb_id, uint32_t x, uint32_t y, uint32_t* connectors, int count,
             drmModeModeInfoPtr mode) {
  return answer_with_error([&] {
    open_card(fd);
    require(card.master == fd, EACCES);
    // The tests on mode and count come before the lines below that read through them.
    require(crtc_id == kCrtcId && card.frame_buffers.contains(fb_id) && x == 0 && y == 0 && mode && count == 1);
    // Wraps to a huge number for an id below the first; the next line refuses such an id before
    // using the index.
    const uint32_t index = connectors[0] - kFirstConnectorId;
    require(connectors[0] >= kFirstConnectorId && index < connector_count() && card.display.connectors[index]);
    require(std::any_of(card.display.modes.begin(), card.display.modes.end(),
                        [&](const control::DrmMode& listed) { return same_mode(mode_info(listed), *mode); }));
    // Comes after the other checks, so the failure that a test asks for hits only calls that would
    // otherwise succeed, and nothing has changed yet.
    require(!card.display.fail_mode_sets, EIO);
    card.crtc_active = true;
    ++card.activity.mode_sets;
    show(fb_id);
  });
}

int page_flip(int fd, uint32_t crtc_id, uint32_t fb_id, uint32_t flags, void* user_data) {
  return answer_with_error([&] {
    OpenCard& opened = open_card(fd);
    require(card.master == fd, EACCES);
    require(crtc_id == kCrtcId && card.crtc_active && card.frame_buffers.contains(fb_id));
    // One event at a time for each open card: after a flip that asked for an event, the next is
    // refused until handle_event has run.
    require(!opened.flip_pending, EBUSY);
    require(!card.display.fail_flips, EIO);
    ++card.activity.flips;
    // The page is on screen at once, with no wait for a refresh; the event only reports it.
    show(fb_id);
    // Without the event flag nothing becomes pending, so such flips can follow each other
    // directly.
    if (!(flags & DRM_MODE_PAGE_FLIP_EVENT)) return;
    drm_event_vblank event{};
    event.base.type = DRM_EVENT_FLIP_COMPLETE;
    event.base.length = sizeof(event);
    event.user_data = reinterpret_cast<uintptr_t>(user_data);
    // The count of flips since the last set_drm_display, starting at 1; the time fields stay zero.
    event.sequence = uint32_t(card.activity.flips);
    event.crtc_id = kCrtcId;
    checked(int(write(opened.event_writer->get(), &event, sizeof(event))));
    // Set only after the write has succeeded, so that a failed write does not block later flips.
    opened.flip_pending = true;
  });
}

// As the library: the events that one read gives, each to its handler.
int handle_event(int fd, drmEventContextPtr context) {
  uint8_t events[kEventBytes];
  // Only the read holds the lock. The handlers run after its release, so they can call page_flip
  // for the next frame without a deadlock.
  const int length = answer(-1, [&] {
    open_card(fd).flip_pending = false;
    return int(read(fd, events, sizeof(events)));
  });
  // An empty pipe makes the read fail at once, which also ends here.
  if (length < int(sizeof(drm_event))) return -1;
  for (int offset = 0; offset + int(sizeof(drm_event)) <= length;) {
    drm_event header;
    std::memcpy(&header, events + offset, sizeof(header));
    if (header.type == DRM_EVENT_FLIP_COMPLETE && header.length >= sizeof(drm_event_vblank)) {
      drm_event_vblank flip;
      std::memcpy(&flip, events + offset, sizeof(flip));
      void* user_data = reinterpret_cast<void*>(uintptr_t(flip.user_data));
      if (context->version >= kEventContextWithSecondHandler && context->page_flip_handler2) {
        context->page_flip_handler2(fd, flip.sequence, flip.tv_sec, flip.tv_usec, flip.crtc_id, user_data);
      } else if (context->page_flip_handler) {
        context->page_flip_handler(fd, flip.sequence, flip.tv_sec, flip.tv_usec, user_data);
      }
    }
    // Steps by the event's own length, so types that are not handled are passed over.
    offset += int(header.length);
  }
  return 0;
}

// One free is enough, since Block puts the record and its arrays in a single allocation. A null
// record is allowed.
template <typename Record>
void free_block(Record* record) {
  std::free(record);
}

const osup_display_operations kStandIn = {
    .open = open_device,
    .close = close_device,
    .ioctl = request,
    .set_master = set_master,
    .drop_master = drop_master,
    .get_resources = get_resources,
    .free_resources = free_block<drmModeRes>,
    .get_connector = get_connector,
    .free_connector = free_block<drmModeConnector>,
    .get_encoder = get_encoder,
    .free_encoder = free_block<drmModeEncoder>,
    .get_plane_resources = get_plane_resources,
    .free_plane_resources = free_block<drmModePlaneRes>,
    .get_plane = get_plane,
    .free_plane = free_block<drmModePlane>,
    .add_fb2 = add_fb2,
    .rm_fb = rm_fb,
    .set_crtc = set_crtc,
    .page_flip = page_flip,
    .handle_event = handle_event,
};

}  // namespace

// The table is a constant that lives as long as the program, so its address can be handed to the
// driver.
const osup_display_operations& mode_setting_operations() { return kStandIn; }

void mode_setting_handle_fork() {
  // Holding the lock across the fork gives the child a consistent copy of the card. From then on
  // ids, flips and activity are separate in the two processes, while the memory files with the
  // pixels stay shared.
  [[maybe_unused]] static const int registered =
      pthread_atfork([] { card.mutex.lock(); }, [] { card.mutex.unlock(); }, [] { card.mutex.unlock(); });
}

void control::set_drm_display(const DrmDisplay& display) {
  std::lock_guard lock(card.mutex);
  // Takes effect on cards that are already open, since each call looks at the card's current
  // display.
  card.display = display;
  card.activity = {};
  card.saved_frames = 0;
}

control::DrmActivity control::drm_activity() {
  std::lock_guard lock(card.mutex);
  return card.activity;
}

control::Screen control::read_drm_screen() {
  std::lock_guard lock(card.mutex);
  // Nothing shown gives a size of 0 by 0, whereas an unreadable format keeps the page's size and
  // lacks only the pixels.
  return card.on_screen ? screen_of(*card.on_screen) : Screen{};
}

}  // namespace quor::sim

// Every call of kernel mode setting that the driver makes, in one table: the calls of the mode-setting library and the
// requests that it sends to the display device itself. Each behaves as the library's function of that name.
//
// Which table answers is chosen when linking, as for osu/device.h: the library on a machine with a display, or the
// simulator's stand-in display.
#pragma once

#include <xf86drm.h>
#include <xf86drmMode.h>

#include <cstdint>

extern "C" {

struct osup_display_operations {
  // Of the device node: open(2) and close(2).
  int (*open)(const char* path, int flags);
  int (*close)(int fd);
  // A request to the device, as drmIoctl: -1 and errno on failure.
  int (*ioctl)(int fd, unsigned long request, void* argument);
  int (*set_master)(int fd);
  int (*drop_master)(int fd);
  drmModeResPtr (*get_resources)(int fd);
  void (*free_resources)(drmModeResPtr resources);
  drmModeConnectorPtr (*get_connector)(int fd, uint32_t connector_id);
  void (*free_connector)(drmModeConnectorPtr connector);
  drmModeEncoderPtr (*get_encoder)(int fd, uint32_t encoder_id);
  void (*free_encoder)(drmModeEncoderPtr encoder);
  drmModePlaneResPtr (*get_plane_resources)(int fd);
  void (*free_plane_resources)(drmModePlaneResPtr resources);
  drmModePlanePtr (*get_plane)(int fd, uint32_t plane_id);
  void (*free_plane)(drmModePlanePtr plane);
  // These return 0, or minus errno.
  int (*add_fb2)(int fd, uint32_t width, uint32_t height, uint32_t format, const uint32_t handles[4],
                 const uint32_t pitches[4], const uint32_t offsets[4], uint32_t* fb_id, uint32_t flags);
  int (*rm_fb)(int fd, uint32_t fb_id);
  int (*set_crtc)(int fd, uint32_t crtc_id, uint32_t fb_id, uint32_t x, uint32_t y, uint32_t* connectors, int count,
                  drmModeModeInfoPtr mode);
  int (*page_flip)(int fd, uint32_t crtc_id, uint32_t fb_id, uint32_t flags, void* user_data);
  // Reads the events that are waiting on the descriptor and calls their handlers. 0, or -1 on failure.
  int (*handle_event)(int fd, drmEventContextPtr context);
};

const osup_display_operations* osup_display_operations_get();

}  // extern "C"

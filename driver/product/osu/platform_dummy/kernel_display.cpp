// Kernel mode setting on a machine with a display: the mode-setting library itself.

#include <fcntl.h>
#include <unistd.h>

#include "osu/display.h"

namespace {

// The entries are the functions themselves wherever the types agree. open(2) is variadic, so its
// address does not convert to the two-argument pointer of the table; a lambda without captures
// does, and fixes the call to two arguments.
const osup_display_operations kLibraryCalls = {
    .open = [](const char* path, int flags) { return open(path, flags); },
    .close = close,
    .ioctl = drmIoctl,
    .set_master = drmSetMaster,
    .drop_master = drmDropMaster,
    .get_resources = drmModeGetResources,
    .free_resources = drmModeFreeResources,
    .get_connector = drmModeGetConnector,
    .free_connector = drmModeFreeConnector,
    .get_encoder = drmModeGetEncoder,
    .free_encoder = drmModeFreeEncoder,
    .get_plane_resources = drmModeGetPlaneResources,
    .free_plane_resources = drmModeFreePlaneResources,
    .get_plane = drmModeGetPlane,
    .free_plane = drmModeFreePlane,
    .add_fb2 = drmModeAddFB2,
    .rm_fb = drmModeRmFB,
    .set_crtc = drmModeSetCrtc,
    .page_flip = drmModePageFlip,
    .handle_event = drmHandleEvent,
};

}  // namespace

// The table is a constant with static storage, so the pointer stays good for the life of the
// process and is not the caller's to free.
const osup_display_operations* osup_display_operations_get() { return &kLibraryCalls; }

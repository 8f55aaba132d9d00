/*
 * Looks up, by number, the label of a memory channel and the kernel memory group it draws from.
 * Each lookup is a plain index into a constant table, so the enum's values and the order of the
 * tables have to agree. The group table also has entries beyond the channels, for the JIT zone and
 * the kernel context.
 */
#include "base/memory_channel.h"

#include <iterator>

namespace quor {
namespace {

// The order must follow MemChannel: Texture is 8 and finds the ninth string. A name inserted in
// the middle shifts all that come after it.
constexpr const char* kChannelNames[] = {
    "Channel: Unnamed",
    "Channel: Default Heap",
    "Channel: Framepool",
    "Channel: Frame Internal",
    "Channel: GPU Program",
    "Channel: EGL Color Plane",
    "Channel: GLES Vertex Array Object",
    "Channel: Image Descriptor",
    "Channel: Texture",
    "Channel: Buffer",
    "Channel: CRC Buffer",
    "Channel: CPOM Host Memory",
    "Channel: CPOM Render State",
    "Channel: CPOM Compute Shader",
    "Channel: CPOM Static Data",
    "Channel: CFRAME Host Memory",
    "Channel: CFRAME Sample Position",
    "Channel: CFRAME Discardable FBD",
    "Channel: CFRAME Tessellation/Geometry",
    "Channel: COBJ Host Memory",
    "Channel: CMAR Host Memory",
    "Channel: CMAR Profiling/Dumping",
    "Channel: CBLEND Host Memory",
    "Channel: GLES Host Memory",
    "Channel: GLES Query/XFB/Unroll",
    "Channel: GLES Multiview",
    "Channel: CDEPS Host Memory",
    "Channel: CMEM Sub-allocators",
    "Channel: CMEM Hoard",
    "Channel: CMEM Registry",
    "Channel: CL Command Payloads",
    "Channel: CL Workgroup/Thread",
    "Channel: CL Host Memory",
    "Channel: CL Shared Virtual Memory",
    "Channel: CINSTR Memory",
    "Channel: GFX Device Memory CPU Uncached",
    "Channel: GFX Device Memory CPU Cached",
    "Channel: GFX Device Memory Transient",
    "Channel: GFX Device Memory Protected",
    "Channel: GFX Device External Memory",
    "Channel: GFX Device External Swapchain Memory",
    "Channel: GFX Device Internal Memory",
    "Channel: GFX Device Internal Host Memory",
    "Channel: GFX Device Internal Protected Memory",
    "Channel: GFX Descriptor Pool Memory",
    "Channel: GFX Command Allocator Memory",
    "Channel: GFX Command Allocator Host Memory",
    "Channel: GFX Command Allocator Protected Memory",
    "Channel: Vulkan Bound Buffer Memory",
    "Channel: Vulkan Bound Image Memory",
    "Channel: CMAR Signal Memory",
    "Channel: CMAR Flush Chain Memory",
    "Channel: CMAR Metadata List Memory",
};
// Catches a channel added on one side alone, but not two names that are swapped.
static_assert(std::size(kChannelNames) == kMemChannelCount);

// A platform with more than one kind of physical memory steers each channel to its kind here.
constexpr uint8_t kMemoryGroups[static_cast<size_t>(MemChannel::None) + 1] = {};

}  // namespace

// The channel must not be None, whose value 55 lies past the 53 names.
const char* memory_channel_name(MemChannel channel) { return kChannelNames[static_cast<size_t>(channel)]; }

// Takes 0 to 55. The table lists no values, so each entry gives group 0.
uint8_t cctx_build_config(unsigned entry) { return kMemoryGroups[entry]; }

}  // namespace quor

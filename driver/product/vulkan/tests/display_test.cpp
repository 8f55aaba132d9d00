#include <drm_fourcc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "simulator/display/control.h"
#include "vulkan/src/entry/image_entries.h"
#include "vulkan/src/objects/image.h"
#include "vulkan/src/wsi/display_connection.h"
#include "vulkan/src/wsi/display_swapchain.h"
#include "vulkan/src/wsi/surface.h"
#include "vulkan/src/wsi/swapchain.h"
#include "vulkan/tests/submission_fixture.h"

namespace quor::vulkan {
namespace {

using sim::control::DrmDisplay;
using sim::control::DrmMode;
using sim::control::kDrmModeDriver;
using sim::control::kDrmModePreferred;
using test::kForever;

// An instance made after the stand-in display was set up, and its one physical device.
class DisplayInstance {
 public:
  explicit DisplayInstance(const DrmDisplay& display) {
    sim::control::set_drm_display(display);
    const VkInstanceCreateInfo info{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    EXPECT_EQ(vkCreateInstance(&info, nullptr, &instance), VK_SUCCESS);
    uint32_t count = 1;
    EXPECT_EQ(vkEnumeratePhysicalDevices(instance, &count, &physical_device), VK_SUCCESS);
  }
  ~DisplayInstance() { vkDestroyInstance(instance, nullptr); }
  // The destructor destroys the instance, so a copy would destroy it twice.
  DisplayInstance(const DisplayInstance&) = delete;

  // The usual two calls: the first learns the count, the second fills a vector of exactly that
  // size.
  std::vector<VkDisplayModePropertiesKHR> modes(VkDisplayKHR display) const {
    uint32_t count = 0;
    EXPECT_EQ(vkGetDisplayModePropertiesKHR(physical_device, display, &count, nullptr), VK_SUCCESS);
    std::vector<VkDisplayModePropertiesKHR> listed(count);
    EXPECT_EQ(vkGetDisplayModePropertiesKHR(physical_device, display, &count, listed.data()), VK_SUCCESS);
    return listed;
  }
  // Offering room for one and expecting VK_SUCCESS also proves that no second display is listed,
  // as that would give VK_INCOMPLETE. If there is none, the zeroed properties come back with a
  // null handle.
  VkDisplayPropertiesKHR display() const {
    VkDisplayPropertiesKHR properties{};
    uint32_t count = 1;
    EXPECT_EQ(vkGetPhysicalDeviceDisplayPropertiesKHR(physical_device, &count, &properties), VK_SUCCESS);
    EXPECT_EQ(count, 1u);
    return properties;
  }

  VkInstance instance = VK_NULL_HANDLE;
  VkPhysicalDevice physical_device = VK_NULL_HANDLE;
};

// A mode handle is the address of the driver's own record, which the caller doesn't own. This
// reaches fields that the Vulkan structures don't carry, such as the preferred flag.
const display_mode& mode_record(VkDisplayModeKHR mode) { return *reinterpret_cast<const display_mode*>(mode); }

TEST(Display, TheFirstConnectedConnectorIsTheDisplayWithItsModes) {
  DrmDisplay stand_in;
  // Entry 0 is disconnected and entries 1 and 2 are connected, so entry 1 has to be chosen, and
  // entry 2 must not appear as a second display.
  stand_in.connectors = {false, true, true};
  // The first two modes tie at 1280 * 720 = 720 * 1280 = 921,600 pixels, while the third has
  // 786,432. The tie shows which of the largest modes gives the physical resolution.
  stand_in.modes = {{1280, 720, 60, kDrmModePreferred},
                    {720, 1280, 60, kDrmModeDriver | kDrmModePreferred},
                    {1024, 768, 75, kDrmModeDriver}};
  DisplayInstance opened(stand_in);
  const VkDisplayPropertiesKHR display = opened.display();
  EXPECT_EQ(reinterpret_cast<display_connection*>(display.display)->connector_id, 41);
  EXPECT_EQ(display.physicalDimensions.width, stand_in.width_mm);
  // Of two modes of the largest area, the last.
  EXPECT_EQ(display.physicalResolution.width, 720u);
  EXPECT_EQ(display.physicalResolution.height, 1280u);

  const std::vector<VkDisplayModePropertiesKHR> modes = opened.modes(display.display);
  ASSERT_EQ(modes.size(), 3u);
  EXPECT_EQ(modes[2].parameters.visibleRegion.width, 1024u);
  // Vulkan gives refresh rates in millihertz, so 75 Hz becomes 75,000.
  EXPECT_EQ(modes[2].parameters.refreshRate, 75'000u);
  // Mode 0 has the preferred bit alone. Mode 1 has it together with kDrmModeDriver and is expected
  // not to count as preferred.
  EXPECT_TRUE(mode_record(modes[0].displayMode).preferred);
  EXPECT_FALSE(mode_record(modes[1].displayMode).preferred);

  VkDisplayModePropertiesKHR first;
  uint32_t count = 1;
  // Room for one of three modes has to be reported as a partial list.
  EXPECT_EQ(vkGetDisplayModePropertiesKHR(opened.physical_device, display.display, &count, &first), VK_INCOMPLETE);

  VkDisplayModeCreateInfoKHR asked{VK_STRUCTURE_TYPE_DISPLAY_MODE_CREATE_INFO_KHR};
  // Creating a mode only looks up a listed one: an exact match of size and rate returns the
  // existing handle. A rate of 74,940, though within 0.1 percent of 75,000, matches nothing and is
  // refused.
  asked.parameters = {{1024, 768}, 75'000};
  VkDisplayModeKHR mode = VK_NULL_HANDLE;
  EXPECT_EQ(vkCreateDisplayModeKHR(opened.physical_device, display.display, &asked, nullptr, &mode), VK_SUCCESS);
  EXPECT_EQ(mode, modes[2].displayMode);
  asked.parameters.refreshRate = 74'940;
  EXPECT_EQ(vkCreateDisplayModeKHR(opened.physical_device, display.display, &asked, nullptr, &mode),
            VK_ERROR_INITIALIZATION_FAILED);

  VkDisplayPlaneCapabilitiesKHR capabilities;
  ASSERT_EQ(vkGetDisplayPlaneCapabilitiesKHR(opened.physical_device, modes[2].displayMode, 0, &capabilities),
            VK_SUCCESS);
  EXPECT_EQ(capabilities.minSrcExtent.width, 0u);
  // The smallest and largest destination are both tied to the mode's 1024 x 768, so an image has
  // to cover the whole screen.
  EXPECT_EQ(capabilities.maxDstExtent.height, 768u);
  EXPECT_EQ(capabilities.minDstExtent.width, 1024u);

  VkDisplayPlanePropertiesKHR plane;
  // The count goes in as the room offered and comes back as the number written, here from 4 to 1.
  count = 4;
  ASSERT_EQ(vkGetPhysicalDeviceDisplayPlanePropertiesKHR(opened.physical_device, &count, &plane), VK_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(plane.currentDisplay, display.display);
  VkDisplayKHR shown = VK_NULL_HANDLE;
  count = 1;
  ASSERT_EQ(vkGetDisplayPlaneSupportedDisplaysKHR(opened.physical_device, 0, &count, &shown), VK_SUCCESS);
  EXPECT_EQ(shown, display.display);
}

TEST(Display, AnInstanceWithoutAConnectedConnectorHasNoDisplay) {
  DrmDisplay stand_in;
  stand_in.connectors = {false};
  DisplayInstance opened(stand_in);
  // The count starts above zero so that the 0 checked below can only have been written by the
  // call. The same goes for the planes.
  uint32_t count = 5;
  VkDisplayPropertiesKHR properties;
  EXPECT_EQ(vkGetPhysicalDeviceDisplayPropertiesKHR(opened.physical_device, &count, &properties), VK_SUCCESS);
  EXPECT_EQ(count, 0u);
  count = 5;
  VkDisplayPlanePropertiesKHR plane;
  EXPECT_EQ(vkGetPhysicalDeviceDisplayPlanePropertiesKHR(opened.physical_device, &count, &plane), VK_SUCCESS);
  EXPECT_EQ(count, 0u);
}

// The surface of a display mode, as the loader makes it.
VkIcdSurfaceDisplay surface_record(VkDisplayModeKHR mode, VkExtent2D extent,
                                   uint32_t tag = VK_ICD_WSI_PLATFORM_DISPLAY) {
  VkIcdSurfaceDisplay record{};
  record.base.platform = VkIcdWsiPlatform(tag);
  record.displayMode = mode;
  record.imageExtent = extent;
  return record;
}

// The surface handle is simply the record's address, so the record has to outlive every use of the
// handle, and there is no surface to destroy.
VkSurfaceKHR surface_of(VkIcdSurfaceDisplay& record) { return reinterpret_cast<VkSurfaceKHR>(&record); }

TEST(Display, APlaneShowsTheEightBitFormatsAlsoAsSrgbAndNeverTheTenBitOnes) {
  DrmDisplay stand_in;
  // ARGB8888 gives two Vulkan formats, ARGB2101010 none and RGB565 one, which makes the three
  // expected below.
  stand_in.plane_formats = {DRM_FORMAT_ARGB8888, DRM_FORMAT_ARGB2101010, DRM_FORMAT_RGB565};
  DisplayInstance opened(stand_in);
  const VkDisplayModeKHR mode = opened.modes(opened.display().display)[0].displayMode;
  // Both platform tags have to be taken as a display surface and give the same answers.
  for (uint32_t tag : {uint32_t(VK_ICD_WSI_PLATFORM_DISPLAY), 5u}) {
    VkIcdSurfaceDisplay record = surface_record(mode, {1920, 1080}, tag);
    uint32_t count = 0;
    ASSERT_EQ(vkGetPhysicalDeviceSurfaceFormatsKHR(opened.physical_device, surface_of(record), &count, nullptr),
              VK_SUCCESS);
    std::vector<VkSurfaceFormatKHR> formats(count);
    ASSERT_EQ(vkGetPhysicalDeviceSurfaceFormatsKHR(opened.physical_device, surface_of(record), &count, formats.data()),
              VK_SUCCESS);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(formats[0].format, VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(formats[1].format, VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(formats[2].format, VK_FORMAT_R5G6B5_UNORM_PACK16);

    VkSurfaceCapabilitiesKHR capabilities;
    ASSERT_EQ(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(opened.physical_device, surface_of(record), &capabilities),
              VK_SUCCESS);
    EXPECT_EQ(capabilities.currentExtent.width, 1920u);
    EXPECT_EQ(capabilities.maxImageCount, 3u);
  }
}

TEST(DumbBuffers, RowsArePaddedToSixtyFourBytesOrPixels) {
  // At 32 bits, 1366 pixels take 5464 bytes, which round up to 5504, or 1376 pixels. At 16 bits,
  // 2732 bytes round up to 2752, again 1376 pixels. At 24 bits, 4098 bytes would round to 4160,
  // which is no whole number of pixels, so the width itself is rounded to a multiple of 64, 1408.
  const struct { uint32_t bits_per_pixel, requested; } rows[] = {{32, 1376}, {16, 1376}, {24, 1408}, {8, 1408}};
  for (const auto& row : rows)
    EXPECT_EQ(dumb_allocator::requested_width(1366, row.bits_per_pixel), row.requested) << row.bits_per_pixel;
  dumb_format layout;
  // The big-endian flag must not hinder the lookup. Below, a known format without a dumb layout
  // and an unknown code are told apart by their errors.
  EXPECT_EQ(dumb_format_info(DRM_FORMAT_ARGB8888 | DRM_FORMAT_BIG_ENDIAN, layout), 0);
  EXPECT_EQ(layout.bits_per_pixel[0], 32);
  EXPECT_EQ(dumb_format_info(DRM_FORMAT_ARGB2101010, layout), -EOPNOTSUPP);
  EXPECT_EQ(dumb_format_info(fourcc_code('Q', 'U', 'O', 'R'), layout), -EINVAL);
}

// A device on an instance that holds the stand-in display, with a swapchain on one of its modes.
class DisplaySwapchain : public test::QueueSubmission {
 protected:
  void SetUp() override {
    // This comes before the base class's SetUp, which provides the device, so that its instance
    // already sees a default display.
    sim::control::set_drm_display(DrmDisplay());
    QueueSubmission::SetUp();
    VkDisplayPropertiesKHR display{};
    uint32_t count = 1;
    ASSERT_EQ(vkGetPhysicalDeviceDisplayPropertiesKHR(physical_device, &count, &display), VK_SUCCESS);
    ASSERT_EQ(count, 1u);
    VkDisplayModeCreateInfoKHR asked{VK_STRUCTURE_TYPE_DISPLAY_MODE_CREATE_INFO_KHR};
    asked.parameters = {{kWidth, kHeight}, 60'000};
    VkDisplayModeKHR mode;
    ASSERT_EQ(vkCreateDisplayModeKHR(physical_device, display.display, &asked, nullptr, &mode), VK_SUCCESS);
    record = surface_record(mode, {kWidth, kHeight});
  }
  void TearDown() override {
    // The swapchain has to go before the base class takes down its device. A test that destroys it
    // itself sets the handle to null, or it would be destroyed twice here.
    if (chain) vkDestroySwapchainKHR(device, chain, nullptr);
    QueueSubmission::TearDown();
    sim::control::set_drm_display(DrmDisplay());
  }

  // The new handle overwrites chain, so a caller that passes an old swapchain has to keep its own
  // copy and destroy it.
  VkResult make_swapchain(VkFormat format = VK_FORMAT_B8G8R8A8_UNORM, VkSwapchainKHR old = VK_NULL_HANDLE) {
    VkSwapchainCreateInfoKHR info{VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR};
    info.surface = surface_of(record);
    info.minImageCount = 3;
    info.imageFormat = format;
    info.imageExtent = {kWidth, kHeight};
    info.imageArrayLayers = 1;
    info.imageUsage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    info.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    info.oldSwapchain = old;
    return vkCreateSwapchainKHR(device, &info, nullptr, &chain);
  }

  // Writes the colour into every pixel of the image, as the GPU would have.
  void fill(uint32_t index, uint32_t argb) {
    VkImage images[3];
    uint32_t count = 3;
    ASSERT_EQ(vkGetSwapchainImagesKHR(device, chain, &count, images), VK_SUCCESS);
    const image& object = *from_handle<image>(images[index]);
    const plane_entry& plane = object.records[0].planes[0];
    cmem_mapping mapping;
    ASSERT_EQ(memory_object_map(object.own_memory, 0, object.own_memory.size, mapping), Result::Ok);
    for (uint32_t y = 0; y < kHeight; ++y) {
      // The plane's offset is an address in the same space as the memory's, so the difference is
      // the place within the mapping. Rows are stepped by the pitch, as padding may follow the
      // 1366 pixels written in each.
      const uint64_t start = plane.offset - object.own_memory.address + y * uint64_t(plane.row_pitch);
      std::fill_n(reinterpret_cast<uint32_t*>(mapping.data + start), kWidth, argb);
    }
    // Without this the CPU's writes might not be visible to whatever reads the image next.
    cmem_mapping_sync_to_gpu(mapping);
  }
  VkResult present(uint32_t index) { return present_to(chain, index); }
  VkResult present_to(VkSwapchainKHR target, uint32_t index) {
    VkPresentInfoKHR info{VK_STRUCTURE_TYPE_PRESENT_INFO_KHR};
    info.swapchainCount = 1;
    info.pSwapchains = &target;
    info.pImageIndices = &index;
    return vkQueuePresentKHR(queues[0], &info);
  }
  VkResult acquire(uint32_t& index, uint64_t timeout = kForever) {
    return vkAcquireNextImageKHR(device, chain, timeout, VK_NULL_HANDLE, VK_NULL_HANDLE, &index);
  }

  static constexpr uint32_t kWidth = 1366;
  static constexpr uint32_t kHeight = 768;
  VkIcdSurfaceDisplay record{};
  VkSwapchainKHR chain = VK_NULL_HANDLE;
};

// The alpha is opaque and the colour differs for each frame of the test: frame 0 gives 0xFF000000
// and frame 11 gives 0xFF0B1621. A dropped, repeated or swapped frame therefore shows up.
uint32_t frame_colour(uint32_t frame) { return 0xFF000000u | (frame * 0x10203u & 0xFFFFFFu); }

// The first pixel of a saved frame, as 0xAARRGGBB.
uint32_t first_saved_pixel(const std::filesystem::path& file) {
  constexpr size_t kHeaderBytes = 18;
  std::ifstream saved(file, std::ios::binary);
  saved.seekg(kHeaderBytes);
  // A missing or empty file leaves this 0, which no frame colour equals because of its alpha, so
  // the comparison fails as it should.
  uint32_t pixel = 0;
  saved.read(reinterpret_cast<char*>(&pixel), sizeof(pixel));
  return pixel;
}

TEST_F(DisplaySwapchain, OneModeSetThenFlipsShowEveryFrameInOrder) {
  // The process id keeps test processes that run at once out of each other's frames.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("quor-frames-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path was = std::filesystem::current_path();
  // The frames are looked for in this folder because they are saved to the working directory. The
  // directory and the variable are both set before the swapchain exists and restored after it is
  // gone.
  std::filesystem::current_path(folder);
  setenv("QUOR_SAVE_FRAMES_TO_FILE", "1", 1);

  ASSERT_EQ(make_swapchain(), VK_SUCCESS);
  // 1366 pixels of four bytes are padded to 5504 bytes.
  EXPECT_EQ(sim::control::drm_activity().dumb_widths, std::vector<uint32_t>(3, 1376));
  constexpr uint32_t kFrames = 12;
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    uint32_t index;
    ASSERT_EQ(acquire(index), VK_SUCCESS);
    fill(index, frame_colour(frame));
    ASSERT_EQ(present(index), VK_SUCCESS);
  }
  // Destruction waits until every presented image but the one on screen has come back: all have been shown.
  vkDestroySwapchainKHR(device, chain, nullptr);
  chain = VK_NULL_HANDLE;
  unsetenv("QUOR_SAVE_FRAMES_TO_FILE");
  std::filesystem::current_path(was);

  const sim::control::DrmActivity activity = sim::control::drm_activity();
  EXPECT_EQ(activity.mode_sets, 1u);
  // The first of the 12 frames sets the mode and each of the other 11 is one flip.
  EXPECT_EQ(activity.flips, kFrames - 1);
  for (uint32_t frame = 0; frame < kFrames; ++frame) {
    EXPECT_EQ(first_saved_pixel(folder / ("frame_" + std::to_string(frame) + ".tga")), frame_colour(frame))
        << "frame " << frame;
  }
  std::filesystem::remove_all(folder);
}

TEST_F(DisplaySwapchain, AFailedModeSetOrFlipHangsNothingAndLosesTheSurface) {
  // The first round fails at the mode set of the first image. The second lets that succeed and
  // fails at a later flip.
  for (bool at_mode_set : {true, false}) {
    DrmDisplay failing;
    failing.fail_mode_sets = at_mode_set;
    ASSERT_EQ(make_swapchain(), VK_SUCCESS);
    uint32_t index;
    if (!at_mode_set) {
      ASSERT_EQ(acquire(index), VK_SUCCESS);
      ASSERT_EQ(present(index), VK_SUCCESS);
    }
    // Flips fail in both rounds, but in the first the mode set fails before a flip can be reached.
    // In the second, mode sets still work, so it doesn't matter whether the first image is already
    // on screen when this takes effect.
    failing.fail_flips = true;
    sim::control::set_drm_display(failing);
    ASSERT_EQ(acquire(index), VK_SUCCESS);
    ASSERT_EQ(present(index), VK_SUCCESS);
    // Once the thread has tried to show the image, acquires report the loss, however long they may wait.
    VkResult result;
    while ((result = acquire(index)) == VK_SUCCESS) ASSERT_EQ(present(index), VK_SUCCESS);
    EXPECT_EQ(result, VK_ERROR_SURFACE_LOST_KHR) << at_mode_set;
    // The loss is permanent: even an acquire that may not wait reports it rather than a timeout.
    EXPECT_EQ(acquire(index, 0), VK_ERROR_SURFACE_LOST_KHR);
    vkDestroySwapchainKHR(device, chain, nullptr);
    chain = VK_NULL_HANDLE;
    sim::control::set_drm_display(DrmDisplay());
  }
}

// The replacement sets the mode again on its first present, once the old swapchain has its images back but the one on
// screen; from then on the old one is out of date.
TEST_F(DisplaySwapchain, AReplacementSetsTheModeAgainAndRetiresTheOldSwapchain) {
  ASSERT_EQ(make_swapchain(), VK_SUCCESS);
  const VkSwapchainKHR old = chain;
  uint32_t index, kept;
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_EQ(acquire(index), VK_SUCCESS);
    ASSERT_EQ(present(index), VK_SUCCESS);
  }
  // This image is taken from the old swapchain before chain is replaced, so that there is still
  // one to present on it once it has been retired.
  ASSERT_EQ(acquire(kept), VK_SUCCESS);
  ASSERT_EQ(make_swapchain(VK_FORMAT_B8G8R8A8_UNORM, old), VK_SUCCESS);
  uint32_t first;
  ASSERT_EQ(acquire(first), VK_SUCCESS);
  ASSERT_EQ(present(first), VK_SUCCESS);
  // The old swapchain's next present finds the replacement's image on its way, or on screen.
  EXPECT_EQ(present_to(old, kept), VK_ERROR_OUT_OF_DATE_KHR);
  // The replacement's first image comes back once its second has replaced it on screen.
  for (int frame = 0; frame < 2; ++frame) ASSERT_EQ(acquire(index), VK_SUCCESS);
  // Of the replacement's three images, one is held unpresented and this one goes to the screen, so
  // the next acquire can only return the first.
  ASSERT_EQ(present(index), VK_SUCCESS);
  ASSERT_EQ(acquire(index), VK_SUCCESS);
  EXPECT_EQ(index, first);
  vkDestroySwapchainKHR(device, old, nullptr);
  vkDestroySwapchainKHR(device, chain, nullptr);
  chain = VK_NULL_HANDLE;
  // One mode set belongs to each swapchain; the refused present on the old one adds none.
  EXPECT_EQ(sim::control::drm_activity().mode_sets, 2u);
}

TEST_F(DisplaySwapchain, TenBitImagesHaveNoDumbBufferAndSrgbImagesAreShown) {
  EXPECT_EQ(make_swapchain(VK_FORMAT_A2R10G10B10_UNORM_PACK32), VK_ERROR_OUT_OF_DEVICE_MEMORY);
  ASSERT_EQ(make_swapchain(VK_FORMAT_B8G8R8A8_SRGB), VK_SUCCESS);
  constexpr uint32_t kColour = 0xFF336699u;
  uint32_t index;
  // A new swapchain hands out its images in index order. All three are acquired and filled before
  // any is presented, so image 2 stays held and can't be the one that the later acquire returns.
  for (uint32_t expected : {0u, 1u, 2u}) {
    ASSERT_EQ(acquire(index), VK_SUCCESS);
    ASSERT_EQ(index, expected);
    fill(index, kColour);
  }
  ASSERT_EQ(present(0), VK_SUCCESS);
  ASSERT_EQ(present(1), VK_SUCCESS);
  // The first image comes back once the second has replaced it on screen.
  ASSERT_EQ(acquire(index), VK_SUCCESS);
  EXPECT_EQ(index, 0u);
  const sim::control::Screen screen = sim::control::read_drm_screen();
  EXPECT_EQ(screen.width, kWidth);
  // The screen is read without row padding: 1366 * 768 = 1,049,088 pixels.
  ASSERT_EQ(screen.pixels.size(), size_t(kWidth) * kHeight);
  // Every pixel has to hold the very value written, so the sRGB format changes nothing on the way
  // to the screen.
  EXPECT_EQ(std::count(screen.pixels.begin(), screen.pixels.end(), kColour), ptrdiff_t(screen.pixels.size()));
}

}  // namespace
}  // namespace quor::vulkan

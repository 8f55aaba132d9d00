/*
 * Checks what the driver answers about its platform and device, and which entry points it gives to
 * the OpenCL loader. The query tests compare answers and error codes, wrong arguments and handles
 * of the wrong kind included. The table tests read the dispatch table through the first pointer of
 * the platform handle and hold it against kEmptySlots and against the symbols that the dynamic
 * linker finds in the driver's library. A change to the offered entries therefore has to be made
 * in the slot ranges, the export count and the lists of names together.
 */
#include <dlfcn.h>

#include <CL/cl_ext.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>

#include "tests/opencl/cl_test.h"

namespace quor::test {
namespace {

// The loader's table, slot by slot: those of the sharing interfaces that the driver does not offer are empty.
constexpr std::array<std::pair<unsigned, unsigned>, 4> kEmptySlots = {{{66, 80}, {89, 92}, {108, 118}, {122, 122}}};
// The ranges above cover 15 + 4 + 11 + 1 = 31 slots, which leaves 113 filled.
constexpr size_t kSlotCount = 144;

// Both ends of a range belong to it: slot 80 is empty and slot 81 is not, and {122, 122} is one
// slot.
bool slot_is_empty(unsigned slot) {
  return std::ranges::any_of(kEmptySlots, [&](auto range) { return slot >= range.first && slot <= range.second; });
}

TEST(Platform, TheLoaderFindsOnePlatformWithItsNames) {
  cl_uint count = 0;
  ASSERT_EQ(clGetPlatformIDs(0, nullptr, &count), CL_SUCCESS);
  EXPECT_EQ(count, 1u);
  cl_platform_id platform = the_platform();
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(answer_text(clGetPlatformInfo, platform, CL_PLATFORM_NAME), "Quor Platform");
  EXPECT_EQ(answer_text(clGetPlatformInfo, platform, CL_PLATFORM_VENDOR), "Quor");
  EXPECT_EQ(answer_text(clGetPlatformInfo, platform, CL_PLATFORM_ICD_SUFFIX_KHR), "Quor");
  EXPECT_EQ(answer_text(clGetPlatformInfo, platform, CL_PLATFORM_PROFILE), "FULL_PROFILE");
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the version text free.
  EXPECT_EQ(answer_text(clGetPlatformInfo, platform, CL_PLATFORM_VERSION).rfind("OpenCL 2.1 ", 0), 0u);
  EXPECT_EQ(answer<cl_ulong>(clGetPlatformInfo, platform, CL_PLATFORM_HOST_TIMER_RESOLUTION), 1u);
  EXPECT_EQ(answer<cl_uint>(clGetPlatformInfo, platform, CL_PLATFORM_NUMERIC_VERSION_KHR),
            CL_MAKE_VERSION_KHR(2, 1, 0));
  EXPECT_EQ(answer_text(clGetPlatformInfo, platform, CL_PLATFORM_EXTENSIONS),
            answer_text(clGetDeviceInfo, the_device(), CL_DEVICE_EXTENSIONS));
}

// Each refused call breaks one rule, so the error code can be put down to that rule.
TEST(Platform, AnswersTheRulesOfItsArguments) {
  cl_platform_id platform = nullptr;
  // Room for one platform is announced, but there is nowhere to put either it or a count.
  EXPECT_EQ(clGetPlatformIDs(1, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clGetPlatformIDs(0, &platform, nullptr), CL_INVALID_VALUE);
  char text[64];
  EXPECT_EQ(clGetPlatformInfo(the_platform(), CL_PLATFORM_PROFILE - 1, sizeof text, text, nullptr), CL_INVALID_VALUE);
  // "FULL_PROFILE" takes 13 bytes with its ending null; a buffer of 4 is refused rather than given
  // a cut text.
  EXPECT_EQ(clGetPlatformInfo(the_platform(), CL_PLATFORM_PROFILE, 4, text, nullptr), CL_INVALID_VALUE);
  cl_device_id device = nullptr;
  cl_uint count = 7;
  EXPECT_EQ(clGetDeviceIDs(the_platform(), CL_DEVICE_TYPE_CPU, 1, &device, &count), CL_DEVICE_NOT_FOUND);
  // The count started at 7, so the 0 shows that it is written even when no device is found.
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(clGetDeviceIDs(the_platform(), 0, 1, &device, &count), CL_INVALID_DEVICE_TYPE);
  EXPECT_EQ(clGetDeviceIDs(the_platform(), CL_DEVICE_TYPE_ALL, 0, &device, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clGetDeviceIDs(the_platform(), CL_DEVICE_TYPE_ALL, 1, &device, &count), CL_SUCCESS);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(clGetDeviceIDs(the_platform(), CL_DEVICE_TYPE_DEFAULT, 1, &device, nullptr), CL_SUCCESS);
}

TEST(Platform, HandlesOfOtherKindsAreRefused) {
  cl_device_id device = the_device();
  cl_ulong value = 0;
  EXPECT_EQ(clGetDeviceInfo(nullptr, CL_DEVICE_TYPE, sizeof value, &value, nullptr), CL_INVALID_DEVICE);
  // The platform handle also begins with a dispatch table, so the loader can pass the call on and
  // it is the driver that has to tell the kinds apart.
  EXPECT_EQ(clGetDeviceInfo(reinterpret_cast<cl_device_id>(the_platform()), CL_DEVICE_TYPE, 8, &value, nullptr),
            CL_INVALID_DEVICE);
  EXPECT_EQ(clRetainDevice(device), CL_SUCCESS);
  EXPECT_EQ(clReleaseDevice(device), CL_SUCCESS);
  EXPECT_EQ(clRetainDevice(reinterpret_cast<cl_device_id>(the_platform())), CL_INVALID_DEVICE);
  const cl_device_partition_property equally[] = {CL_DEVICE_PARTITION_EQUALLY, 1, 0};
  EXPECT_EQ(clCreateSubDevices(device, equally, 0, nullptr, nullptr), CL_INVALID_VALUE);
}

// The comparison works both ways: a filled slot inside kEmptySlots fails just as an empty one
// outside it does.
TEST(Platform, TheDispatchTableIsEmptyExactlyWhereNoEntryIsOffered) {
  // A handle begins with the driver's dispatch table.
  auto* const* slots = *reinterpret_cast<void* const* const*>(the_platform());
  for (unsigned slot = 0; slot < kSlotCount; ++slot)
    EXPECT_EQ(slots[slot] == nullptr, slot_is_empty(slot)) << "slot " << slot;
  // The first and the last slot hold the entries of their names.
  void* library = dlopen(QUOR_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
  // RTLD_NOLOAD loads nothing; a null here means that the library was not yet in the process.
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(slots[0], dlsym(library, "clGetPlatformIDs"));
  EXPECT_EQ(slots[kSlotCount - 1], dlsym(library, "clSetDefaultDeviceCommandQueue"));
  dlclose(library);
}

TEST(Platform, ExportsTheEntriesOfTheTableAndFourMore) {
  void* library = dlopen(QUOR_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
  ASSERT_NE(library, nullptr);
  auto* const* slots = *reinterpret_cast<void* const* const*>(the_platform());
  size_t exported = 0;
  Dl_info info{};
  for (unsigned slot = 0; slot < kSlotCount; ++slot) {
    if (!slots[slot]) continue;
    // dladdr turns the slot's address into a symbol name, and dlsym must lead from that name back
    // to the same address. A slot that points to a function the library does not export fails
    // here.
    ASSERT_NE(dladdr(slots[slot], &info), 0) << slot;
    EXPECT_EQ(dlsym(library, info.dli_sname), slots[slot]) << info.dli_sname;
    ++exported;
  }
  for (const char* name : {"clIcdGetPlatformIDsKHR", "clCreateCommandQueueWithPropertiesKHR",
                           "clCreateProgramWithILKHR", "clImportMemoryOXU"}) {
    EXPECT_NE(dlsym(library, name), nullptr) << name;
    ++exported;
  }
  // The 113 filled slots and the four names above.
  EXPECT_EQ(exported, 117u);
  for (const char* name : {"clCreateFromGLBuffer", "clGetGLContextInfoKHR", "clCreateFromGLTexture",
                           "clCreateEventFromGLsyncKHR", "clCreateEventFromEGLSyncKHR", "clCreateSubDevicesEXT"})
    EXPECT_EQ(dlsym(library, name), nullptr) << name;
  dlclose(library);
}

TEST(Platform, ExtensionFunctionsAreFoundByTheirExactNames) {
  for (const char* name : {"clIcdGetPlatformIDsKHR", "clCreateFromEGLImageKHR", "clImportMemoryOXU",
                           "clGetKernelSubGroupInfoKHR", "clCreateProgramWithILKHR"})
    EXPECT_NE(clGetExtensionFunctionAddressForPlatform(the_platform(), name), nullptr) << name;
  // A name cut short, a name with a letter too many and a core function that is no extension are
  // all refused, so neither a prefix match nor a plain symbol lookup would pass.
  for (const char* name : {"clIcdGetPlatformIDs", "clIcdGetPlatformIDsKHRX", "clGetPlatformIDs", ""})
    EXPECT_EQ(clGetExtensionFunctionAddressForPlatform(the_platform(), name), nullptr) << name;
}

}  // namespace
}  // namespace quor::test

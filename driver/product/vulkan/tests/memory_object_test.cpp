#include "vulkan/src/resources/memory_object.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "cctx/memory_report.h"
#include "cmem/module.h"
#include "simulator/kernel/control.h"
#include "vulkan/tests/open_device.h"

namespace quor::vulkan {
namespace {

constexpr uint64_t kBufferBytes = 3 * kPageSize;
constexpr unsigned kMaxRequests = 16;

uint64_t imported_usage(cctx_context& context) {
  const cutils_memusage_channel* usage = context.channel(MemChannel::GfxExternal);
  return usage ? cutils_memusage_total(*usage) : 0;
}

// Each kernel request of an import fails in turn, the last one, which keeps the pages mapped, too: a failed import
// leaves the object empty, so that its release has nothing to undo, and the pages and their charge are gone.
// The kernel counts the requests of the whole process: the memory report and the purge thread, which may ask at any
// moment, are stopped first, so that the request that fails is always the import's own.
TEST(MemoryObjects, AFailedImportLeavesNothingToRelease) {
  test::OpenDevice device;
  cctx_context& context = *device->context;
  cctx_memreport_stop();
  cmem_stop_purging(context);
  const uint64_t committed = sim::control::statistics().committed_bytes;
  const uint64_t charged = imported_usage(context);
  const int fd = memfd_create("memory-object-test", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(kBufferBytes)), 0);
  unsigned request = 1;
  for (; request <= kMaxRequests; ++request) {
    sim::control::fail_request(request, ENOMEM);
    memory_object memory;
    const Result result = device_memory_import_fd(memory, *device, fd, kBufferBytes, 0, false);
    const bool failure_met = !sim::control::request_failure_is_pending();
    sim::control::reset();
    if (result == Result::Ok) memory.fd = -1;  // The test keeps its descriptor.
    if (!failure_met) {
      ASSERT_EQ(result, Result::Ok);
      EXPECT_EQ(memory_object_release(memory), Result::Ok);
      break;
    }
    EXPECT_TRUE(failed(result)) << request;
    EXPECT_EQ(memory.address, 0u) << request;
    EXPECT_EQ(memory_object_release(memory), Result::Ok) << request;
    EXPECT_EQ(sim::control::statistics().committed_bytes, committed) << request;
    EXPECT_EQ(imported_usage(context), charged) << request;
  }
  EXPECT_GT(request, 1u);
  EXPECT_LE(request, kMaxRequests);
  close(fd);
}

}  // namespace
}  // namespace quor::vulkan

/*
 * Checks how handles are turned back into objects, when an object's destroy operation runs, and
 * which OpenCL error each status number becomes. None of it needs a context: the handles come from
 * the platform instance, and the counted object lives on the stack.
 */
#include <gtest/gtest.h>

#include <CL/cl.h>

#include "cl/object.h"
#include "cl/platform.h"
#include "cl/status.h"

namespace quor {
namespace {

TEST(Object, HandlesOfNoObjectAreRefused) {
  qcl_platform& platform = qcl_platform_instance();
  EXPECT_EQ(qcl_cast<qcl_platform>(qcl_handle_of(&platform)), &platform);
  EXPECT_EQ(qcl_cast<qcl_platform>(nullptr), nullptr);
  EXPECT_EQ(qcl_cast<qcl_platform>(reinterpret_cast<void*>(kHandleOffset)), nullptr);
  // A valid handle is still refused when its object is of another type.
  EXPECT_EQ(qcl_cast<qcl_device>(qcl_handle_of(&platform)), nullptr);
}

TEST(Object, TheLastReleaseDestroys) {
  // Static, so that the lambda can reach it without a capture and still convert to a plain
  // function pointer.
  static int destroyed = 0;
  constexpr qcl_object_operations kOperations = {[](qcl_object_header&) { ++destroyed; }};
  qcl_object_header object{};
  qcl_object_init(object, kOperations, qcl_object_tag::Sampler);
  // Initialising leaves one reference and this makes two, so only the second release destroys.
  qcl_retain(object);
  qcl_release(&object);
  EXPECT_EQ(destroyed, 0);
  qcl_release(&object);
  EXPECT_EQ(destroyed, 1);
}

TEST(Status, BecomesTheErrorOfItsRow) {
  const std::pair<uint32_t, int32_t> rows[] = {
      {0, CL_SUCCESS},
      {1, CL_OUT_OF_RESOURCES},
      {2, CL_OUT_OF_HOST_MEMORY},
      {18, CL_INVALID_VALUE},
      {31, CL_INVALID_BINARY},
      {44, CL_OUT_OF_HOST_MEMORY},
      {48, CL_INVALID_OPERATION},
      {54, -1000},
      {55, -1093},
      {60, CL_COMPILE_PROGRAM_FAILURE},
      {61, CL_INVALID_DEVICE_QUEUE},
      {63, CL_OUT_OF_HOST_MEMORY},
      {64, CL_OUT_OF_HOST_MEMORY},
      {~0u, CL_OUT_OF_HOST_MEMORY},
  };
  for (auto [status, error] : rows) EXPECT_EQ(qcl_status_to_cl_error(status), error) << status;
  // No status stands for a bad work-item size.
  for (uint32_t status = 0; status < kStatusCount; ++status)
    EXPECT_NE(qcl_status_to_cl_error(status), CL_INVALID_WORK_ITEM_SIZE) << status;
}

}  // namespace
}  // namespace quor

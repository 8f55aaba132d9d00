/*
 * Checks which sampler modes are accepted, what a sampler reports about itself and how its
 * property list is read. Two tables pair the input with the expected error, one for the call with
 * separate arguments and one for the call with a property list. Both creation calls must refuse
 * the same mix of modes, and a sampler that was made is read back through clGetSamplerInfo before
 * its release or simply released.
 */
#include "cl_test.h"

namespace quor::test {
namespace {

using Sampler = ContextTest;

TEST_F(Sampler, RefusesModesThatItCannotHonour) {
  struct Case {
    cl_bool normalized;
    cl_addressing_mode addressing;
    cl_filter_mode filter;
    cl_int error;
  };
  // Both repeating modes need normalized coordinates, whatever the filter is. The two rows with +
  // 1 lie just past the last addressing mode and the last filter mode. Unnormalized coordinates do
  // work with clamping to the edge, as the last row shows.
  const Case cases[] = {
      {CL_FALSE, CL_ADDRESS_REPEAT, CL_FILTER_NEAREST, CL_INVALID_VALUE},
      {CL_FALSE, CL_ADDRESS_MIRRORED_REPEAT, CL_FILTER_LINEAR, CL_INVALID_VALUE},
      {CL_TRUE, CL_ADDRESS_MIRRORED_REPEAT + 1, CL_FILTER_LINEAR, CL_INVALID_VALUE},
      {CL_TRUE, CL_ADDRESS_CLAMP, CL_FILTER_LINEAR + 1, CL_INVALID_VALUE},
      {CL_TRUE, CL_ADDRESS_REPEAT, CL_FILTER_NEAREST, CL_SUCCESS},
      {CL_FALSE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_LINEAR, CL_SUCCESS},
  };
  for (const Case& test : cases) {
    cl_int error = CL_SUCCESS;
    cl_sampler sampler = clCreateSampler(context_, test.normalized, test.addressing, test.filter, &error);
    EXPECT_EQ(error, test.error) << test.addressing << " " << test.filter;
    EXPECT_EQ(sampler != nullptr, test.error == CL_SUCCESS);
    if (sampler) clReleaseSampler(sampler);
  }
  cl_int error = CL_SUCCESS;
  // The modes are valid together, so only the null context can be at fault.
  EXPECT_EQ(clCreateSampler(nullptr, CL_TRUE, CL_ADDRESS_CLAMP, CL_FILTER_LINEAR, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_CONTEXT);
}

TEST_F(Sampler, AnswersWhatItWasMadeWith) {
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_sampler sampler = clCreateSampler(context_, CL_TRUE, CL_ADDRESS_CLAMP_TO_EDGE, CL_FILTER_LINEAR, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  EXPECT_EQ(answer<cl_context>(clGetSamplerInfo, sampler, CL_SAMPLER_CONTEXT), context_);
  EXPECT_EQ(answer<cl_bool>(clGetSamplerInfo, sampler, CL_SAMPLER_NORMALIZED_COORDS), CL_TRUE);
  EXPECT_EQ(answer<cl_addressing_mode>(clGetSamplerInfo, sampler, CL_SAMPLER_ADDRESSING_MODE),
            cl_addressing_mode{CL_ADDRESS_CLAMP_TO_EDGE});
  EXPECT_EQ(answer<cl_filter_mode>(clGetSamplerInfo, sampler, CL_SAMPLER_FILTER_MODE),
            cl_filter_mode{CL_FILTER_LINEAR});
  // The retain raises the count from 1 to 2, which is why two releases succeed further down. After
  // the second one the handle must not be used.
  EXPECT_EQ(clRetainSampler(sampler), CL_SUCCESS);
  EXPECT_EQ(answer<cl_uint>(clGetSamplerInfo, sampler, CL_SAMPLER_REFERENCE_COUNT), 2u);
  // A context handle is a pointer, 8 bytes on a 64-bit host, and does not fit in these 4 bytes;
  // the query must fail rather than cut it short.
  cl_uint small = 0;
  EXPECT_EQ(clGetSamplerInfo(sampler, CL_SAMPLER_CONTEXT, sizeof small, &small, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clGetSamplerInfo(sampler, CL_SAMPLER_FILTER_MODE + 1, 0, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clReleaseSampler(sampler), CL_SUCCESS);
  EXPECT_EQ(clReleaseSampler(sampler), CL_SUCCESS);
  EXPECT_EQ(clReleaseSampler(nullptr), CL_INVALID_SAMPLER);
  EXPECT_EQ(clRetainSampler(reinterpret_cast<cl_sampler>(context_)), CL_INVALID_SAMPLER);
}

TEST_F(Sampler, ReadsItsPropertiesOnceEach) {
  struct Case {
    std::vector<cl_sampler_properties> properties;
    cl_int error;
    // What the sampler must report. Rows that expect a failure leave these fields out, which makes
    // them zero.
    cl_bool normalized;
    cl_addressing_mode addressing;
    cl_filter_mode filter;
  };
  // Properties that are left out take their defaults: normalized, CL_ADDRESS_CLAMP and
  // CL_FILTER_NEAREST. Unnormalized with repeat is refused as a pair though each value is valid
  // alone. A repeated name is refused even with the same value, a boolean must not be 2, and
  // CL_SAMPLER_CONTEXT can be queried but not set.
  const Case cases[] = {
      {{}, CL_SUCCESS, CL_TRUE, CL_ADDRESS_CLAMP, CL_FILTER_NEAREST},
      {{0}, CL_SUCCESS, CL_TRUE, CL_ADDRESS_CLAMP, CL_FILTER_NEAREST},
      {{CL_SAMPLER_FILTER_MODE, CL_FILTER_LINEAR, CL_SAMPLER_NORMALIZED_COORDS, CL_FALSE, 0},
       CL_SUCCESS,
       CL_FALSE,
       CL_ADDRESS_CLAMP,
       CL_FILTER_LINEAR},
      {{CL_SAMPLER_NORMALIZED_COORDS, CL_FALSE, CL_SAMPLER_ADDRESSING_MODE, CL_ADDRESS_REPEAT, 0}, CL_INVALID_VALUE},
      {{CL_SAMPLER_FILTER_MODE, CL_FILTER_LINEAR, CL_SAMPLER_FILTER_MODE, CL_FILTER_LINEAR, 0}, CL_INVALID_VALUE},
      {{CL_SAMPLER_NORMALIZED_COORDS, 2, 0}, CL_INVALID_VALUE},
      {{CL_SAMPLER_CONTEXT, 0, 0}, CL_INVALID_VALUE},
  };
  for (const Case& test : cases) {
    cl_int error = CL_OUT_OF_RESOURCES;
    // A null list and a list of just the ending zero must mean the same. An empty vector's data()
    // need not be null, so null is passed explicitly.
    cl_sampler sampler =
        clCreateSamplerWithProperties(context_, test.properties.empty() ? nullptr : test.properties.data(), &error);
    EXPECT_EQ(error, test.error) << test.properties.size();
    // Rows that fail have no sampler to query or release.
    if (!sampler) continue;
    EXPECT_EQ(answer<cl_bool>(clGetSamplerInfo, sampler, CL_SAMPLER_NORMALIZED_COORDS), test.normalized);
    EXPECT_EQ(answer<cl_addressing_mode>(clGetSamplerInfo, sampler, CL_SAMPLER_ADDRESSING_MODE), test.addressing);
    EXPECT_EQ(answer<cl_filter_mode>(clGetSamplerInfo, sampler, CL_SAMPLER_FILTER_MODE), test.filter);
    clReleaseSampler(sampler);
  }
}

}  // namespace
}  // namespace quor::test

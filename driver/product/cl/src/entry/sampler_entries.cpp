/*
 * Implements the OpenCL entry points for samplers. Both creation entries fill a
 * qcl_sampler_description, one from plain arguments and the other from a property list, and have
 * it checked as a whole before create_sampler makes the object. The property list is read through
 * a table of rules, each pairing a key with a function that stores and judges its value.
 */
#include <array>

#include "cl/context.h"
#include "cl/sampler.h"
#include "cl/src/entry/entry.h"

namespace quor {
namespace {

// Reads one property value into the description; false when the value is refused.
using SamplerPropertyReader = bool (*)(uint64_t value, qcl_sampler_description& description);

// One row of the property table. The reader is a plain function pointer, which the lambdas below
// fit because they capture nothing.
struct SamplerPropertyRule {
  cl_sampler_properties key;
  SamplerPropertyReader read;
};

// The position of a row is also its index in the seen array of read_sampler_properties, which
// takes its size from this table. A new property therefore needs only a new row.
constexpr SamplerPropertyRule kSamplerPropertyRules[] = {
    {CL_SAMPLER_NORMALIZED_COORDS,
     [](uint64_t value, qcl_sampler_description& description) {
       // The field is written before the value is judged: 2 sets it to true and then returns
       // false. A description is thus usable only if its reader returned true.
       description.unit_coordinates = value != 0;
       return value <= 1;
     }},
    {CL_SAMPLER_ADDRESSING_MODE,
     [](uint64_t value, qcl_sampler_description& description) {
       bool invalid = false;
       // The lookup reports an unknown mode through the flag, not through its result, so the
       // stored value means something only while invalid stays false.
       description.addressing = static_cast<qcl_addressing>(qcl_sampler_addressing_index(value, invalid));
       return !invalid;
     }},
    {CL_SAMPLER_FILTER_MODE,
     [](uint64_t value, qcl_sampler_description& description) {
       bool invalid = false;
       description.filter = static_cast<qcl_filter>(qcl_sampler_filter_index(value, invalid));
       return !invalid;
     }},
};

// Each key once; a null or empty list keeps the defaults.
bool read_sampler_properties(const cl_sampler_properties* properties, qcl_sampler_description& description) {
  std::array<bool, std::size(kSamplerPropertyRules)> seen{};
  // The list is key and value pairs ended by a 0 key, so the step is 2. For
  // {CL_SAMPLER_NORMALIZED_COORDS, 1, 0} the loop runs once and the addressing and filter keep
  // their defaults.
  for (const cl_sampler_properties* pair = properties; pair && pair[0]; pair += 2) {
    size_t rule = 0;
    while (rule < std::size(kSamplerPropertyRules) && kSamplerPropertyRules[rule].key != pair[0]) ++rule;
    // An unknown key leaves rule at the table size. That test must come first, since seen[rule]
    // would then lie past the end.
    if (rule == std::size(kSamplerPropertyRules) || seen[rule]) return false;
    seen[rule] = true;
    if (!kSamplerPropertyRules[rule].read(pair[1], description)) return false;
  }
  // Keys may come in any order, so the combination can be judged only after the last pair. The
  // defaults of an empty list pass through the same check.
  return qcl_sampler_description_is_valid(description);
}

// Takes the caller's ErrorOut rather than making one, so the code goes to the errcode_ret of the
// entry that was called.
cl_sampler create_sampler(qcl_context& context, const qcl_sampler_description& description, ErrorOut& error) {
  qcl_status status = QCL_SUCCESS;
  qcl_sampler* sampler = qcl_sampler_create(context, description, status);
  return sampler ? error.succeed(qcl_handle<cl_sampler>(sampler)) : error.fail(status);
}

}  // namespace
}  // namespace quor

using namespace quor;

extern "C" {

CL_API_ENTRY cl_sampler CL_API_CALL clCreateSampler(cl_context context_handle, cl_bool normalized_coords,
                                                    cl_addressing_mode addressing_mode, cl_filter_mode filter_mode,
                                                    cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  if (!context) return error.fail(CL_INVALID_CONTEXT);
  // Both flags must be set up before the description, because the lookups inside its initializer
  // write to them.
  bool bad_addressing = false;
  bool bad_filter = false;
  const qcl_sampler_description description{
      .unit_coordinates = normalized_coords != CL_FALSE,
      .addressing = static_cast<qcl_addressing>(qcl_sampler_addressing_index(addressing_mode, bad_addressing)),
      .filter = static_cast<qcl_filter>(qcl_sampler_filter_index(filter_mode, bad_filter)),
  };
  // The flags are tested ahead of the combined check, so that check does not judge a description
  // made from an unknown mode.
  if (bad_addressing || bad_filter || !qcl_sampler_description_is_valid(description))
    return error.fail(CL_INVALID_VALUE);
  return create_sampler(*context, description, error);
}

CL_API_ENTRY cl_sampler CL_API_CALL clCreateSamplerWithProperties(cl_context context_handle,
                                                                  const cl_sampler_properties* properties,
                                                                  cl_int* errcode_ret) {
  ErrorOut error(errcode_ret);
  qcl_context* context = qcl_cast<qcl_context>(context_handle);
  if (!context) return error.fail(CL_INVALID_CONTEXT);
  // Starts out with the default settings, which the property list then overrides one by one.
  qcl_sampler_description description;
  // An unknown key, a repeated key, a bad value and a bad combination all end in the same
  // CL_INVALID_VALUE.
  if (!read_sampler_properties(properties, description)) return error.fail(CL_INVALID_VALUE);
  return create_sampler(*context, description, error);
}

CL_API_ENTRY cl_int CL_API_CALL clRetainSampler(cl_sampler handle) {
  return retain_entry<qcl_sampler>(handle, CL_INVALID_SAMPLER);
}

CL_API_ENTRY cl_int CL_API_CALL clReleaseSampler(cl_sampler handle) {
  return release_entry<qcl_sampler>(handle, CL_INVALID_SAMPLER);
}

CL_API_ENTRY cl_int CL_API_CALL clGetSamplerInfo(cl_sampler handle, cl_sampler_info param_name, size_t param_value_size,
                                                 void* param_value, size_t* param_value_size_ret) {
  qcl_sampler* sampler = qcl_cast<qcl_sampler>(handle);
  if (!sampler) return CL_INVALID_SAMPLER;
  // Names above CL_SAMPLER_FILTER_MODE are refused here. The name is passed on unchanged, not as
  // an offset as in clGetCommandQueueInfo.
  if (param_name < CL_SAMPLER_REFERENCE_COUNT || param_name > CL_SAMPLER_FILTER_MODE) return CL_INVALID_VALUE;
  return qcl_status_to_cl_error(
      qcl_sampler_get_info(*sampler, param_name, param_value_size, param_value, param_value_size_ret));
}

}  // extern "C"

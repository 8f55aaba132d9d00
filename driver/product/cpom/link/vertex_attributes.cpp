// Checks that the vertex inputs fit the attribute locations, and share none where the language forbids that.

#include "cpom/link/link.h"

namespace quor {
namespace {

const char* attribute_code(const gles_link_input& link) {
  return link.is_essl100() ? link_code::kTooManyAttributes100 : link_code::kTooManyInputs;
}

}  // namespace

Result gles_link_log_attribute_size_error(const gles_link_input& link, const char* name) {
  return link.fail(attribute_code(link), "Attribute %s exceeded the maximum attribute size", name);
}

Result gles_link_check_vertex_attributes(const gles_link_input& link) {
  const uint32_t limit = link.request.limits->vertex_attributes;
  const char* code = attribute_code(link);
  uint64_t taken = 0;
  Result result = Result::Ok;

  for (const gles_symbol* input : link.record(ProgramStage::Vertex).inputs) {
    if (!input->used_stages || input->is_builtin()) continue;
    const char* name = input->name.c_str();
    if (input->explicit_location >= static_cast<int32_t>(limit)) {
      return link.fail(
          link_code::kNone,
          "Explicit location '%d' assigned to vertex input '%s' is larger than the max supported value, '%d'\n",
          input->explicit_location, name, limit - 1);
    }

    // A binding has no say where the shader names a location.
    auto binding = link.request.bindings.find(input->name);
    bool is_bound = input->explicit_location == kNoLocation && binding != link.request.bindings.end();
    uint32_t location = is_bound ? binding->second : input->offset;
    if (uint64_t{std::max<uint32_t>(location, input->offset)} + input->location_count > limit) {
      if (!is_bound && input->explicit_location == kNoLocation && !link.is_essl100())
        return link.fail(code, "Not able to fit attributes");
      result = gles_link_log_attribute_size_error(link, name);
      continue;
    }

    uint64_t locations = low_mask(input->location_count) << location;
    if ((taken & locations) && !link.is_essl100())
      return link.fail(link_code::kNone, "Attribute aliasing not permitted");
    taken |= locations;
  }
  return result;
}

}  // namespace quor

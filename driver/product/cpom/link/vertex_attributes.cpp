// Checks that the vertex inputs fit the attribute locations, and share none where the language forbids that.

#include "cpom/link/link.h"

namespace quor {
namespace {

const char* attribute_code(const gles_link_input& link) {
  return link.is_essl100() ? link_code::kTooManyAttributes100 : link_code::kTooManyInputs;
}

// The slots from `first` on as bits; those beyond the mask's width are left to the size check.
uint64_t slot_bits(uint64_t first, uint32_t count) {
  return first >= 64 ? 0 : low_mask(count) << first & low_mask(64 - static_cast<unsigned>(first));
}

}  // namespace

Result gles_link_log_attribute_offset_error(const gles_link_input& link, const char* name) {
  return link.fail(attribute_code(link), "The initial offset for attribute %s exceed the maximum attribute size.",
                   name);
}

Result gles_link_log_attribute_size_error(const gles_link_input& link, const char* name) {
  return link.fail(attribute_code(link), "Attribute %s exceeded the maximum attribute size", name);
}

// The application places an input by its location in the shader or, failing that, by glBindAttribLocation. The
// inputs that it places are checked first, then those that the compiler placed; whether each ends within the
// attributes is told last, for all of them.
Result gles_link_check_vertex_attributes(const gles_link_input& link) {
  const uint32_t limit = link.request.limits->vertex_attributes;
  struct Placed {
    const gles_symbol* input;
    uint32_t location;
    uint64_t end;  // Past the last slot, where the compiler or the application put it.
    bool by_application;
  };
  std::vector<Placed> inputs;
  for (const gles_symbol* input : link.record(ProgramStage::Vertex).inputs) {
    if (!input->used_stages || input->is_builtin()) continue;
    if (input->explicit_location >= static_cast<int32_t>(limit)) {
      return link.fail(
          link_code::kNone,
          "Explicit location '%d' assigned to vertex input '%s' is larger than the max supported value, '%d'\n",
          input->explicit_location, input->name.c_str(), limit - 1);
    }
    // A binding has no say where the shader names a location.
    auto binding = link.request.bindings.find(input->name);
    const bool is_bound = input->explicit_location == kNoLocation && binding != link.request.bindings.end();
    if (is_bound) {
      // The attributes and, above them, the built-in inputs share twice as many slots as there are attributes.
      const uint64_t slots = uint64_t{limit} * 2;
      if (uint64_t{static_cast<uint32_t>(input->offset)} + input->location_count > slots)
        return gles_link_log_attribute_offset_error(link, input->name.c_str());
      if (uint64_t{binding->second} + input->location_count > slots)
        return gles_link_log_attribute_size_error(link, input->name.c_str());
    }
    const bool by_application = is_bound || input->explicit_location != kNoLocation;
    const uint32_t location = is_bound ? binding->second : input->offset;
    const uint64_t end = uint64_t{std::max<uint32_t>(location, input->offset)} + input->location_count;
    inputs.push_back({input, location, end, by_application});
  }

  uint64_t taken = 0;
  auto place = [&](const Placed& placed) {
    if (placed.end > limit && !placed.by_application && !link.is_essl100())
      return link.fail(attribute_code(link), "Not able to fit attributes");
    const uint64_t locations = slot_bits(placed.location, placed.input->location_count);
    if ((taken & locations) && !link.is_essl100())
      return link.fail(link_code::kNone, "Attribute aliasing not permitted");
    taken |= locations;
    return Result::Ok;
  };
  for (bool by_application : {true, false}) {
    for (const Placed& placed : inputs) {
      if (placed.by_application == by_application) TRY(place(placed));
    }
  }

  Result result = Result::Ok;
  for (const Placed& placed : inputs) {
    if (placed.end > limit) result = gles_link_log_attribute_size_error(link, placed.input->name.c_str());
  }
  return result;
}

}  // namespace quor

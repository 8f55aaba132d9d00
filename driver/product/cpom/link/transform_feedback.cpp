// Finds the outputs that transform feedback is to capture, and places them in its buffers.

#include <algorithm>

#include "cpom/link/link.h"

namespace quor {
namespace {

constexpr uint32_t kComponentSize = sizeof(uint32_t);

// A requested name, resolved.
struct Capture {
  // Borrowed from the requested string, which must outlive the capture.
  const char* name;
  std::optional<gles_symbol_match> match;
  int32_t address = kNoLocation;

  // Needs a match of its own. An entry at relative location 0 with 4 locations contains one at 2
  // under the same top level, as 2 - 0 < 4; an entry also contains itself, so callers skip that
  // case.
  bool contains(const Capture& other) const {
    return other.match && other.match->top_level == match->top_level &&
           other.match->relative_location - match->relative_location < match->symbol->location_count;
  }
};

// The shader stores its position and point size twice: once for the rasteriser, and once as they were written.
std::optional<BuiltinVariable> stand_in_for(std::string_view name) {
  if (name == "gl_Position") return BuiltinVariable::CapturedPosition;
  if (name == "gl_PointSize") return BuiltinVariable::CapturedPointSize;
  return std::nullopt;
}

// Leaves the match empty when nothing fits, for check_entries to report. The two built-in names
// are looked up only as their captured copies, never as the ordinary output.
Capture resolve(const std::string& name, const gles_symbol_table& outputs) {
  Capture capture{name.c_str()};
  if (std::optional<BuiltinVariable> id = stand_in_for(name)) {
    std::string_view internal_name =
        id == BuiltinVariable::CapturedPosition ? "gl_quor_XFB_Position" : "gl_quor_XFB_PointSize";
    for (const gles_varying& output : gles_link_list_varyings(outputs)) {
      // Either the built-in number or the internal name is enough to recognise the copy.
      if (output.symbol->builtin_id == *id || output.symbol->name == internal_name)
        return {capture.name, gles_symbol_match{output.symbol, output.symbol, 0}, output.address};
    }
  } else if ((capture.match = gles_symbol_table_lookup(outputs, name)) &&
             capture.match->top_level->offset != kNoLocation) {
    // The match is assigned within the condition, so an output without an offset stays matched but
    // keeps kNoLocation as its address. With an offset of 8, a part at relative location 3 gets
    // address 11.
    capture.address = capture.match->top_level->offset + capture.match->relative_location;
  }
  return capture;
}

// Goes through all entries instead of stopping at the first error, so that one link reports each
// of them.
Result check_entries(const gles_link_input& link, std::span<const Capture> captures, ProgramStage stage) {
  Result result = Result::Ok;
  auto report = [&](const char* format, auto... arguments) {
    result = link.fail(link_code::kNone, format, arguments...);
  };
  for (const Capture& capture : captures) {
    if (!capture.match) {
      report(
          "Variable specified in the transform feedback varyings array is not declared as an output in the %s shader.",
          gles_stage_name(stage));
      // The checks below read the match, also through contains, so an unresolved entry must not
      // reach them.
      continue;
    }
    const gles_symbol& symbol = *capture.match->symbol;
    if (symbol.has_members()) {
      report(
          "Variable %s specified in the transform feedback varying array is of type struct.\nStruct members must be "
          "specified individually.",
          capture.name);
    } else if (gles_symbol_strip_arrays(symbol).has_members()) {
      report(
          "Variable %s specified in the transform feedback varying array is of type array of struct.\nStruct members "
          "of "
          "array elements must be specified individually.",
          capture.name);
    }
    for (const Capture& other : captures) {
      if (&other == &capture || !capture.contains(other)) continue;
      // Both entries of a duplicate pair contain each other; comparing their places in the span
      // reports the pair once, from the earlier one.
      if (other.match->symbol == &symbol && &other > &capture) {
        report("More than one entry in the transform feedback varying array refers to the same output variable %s.",
               capture.name);
      } else if (other.match->symbol != &symbol && symbol.is_array()) {
        // Here the order of the request does not matter: the array finds its element whether that
        // was named before or after it.
        report(
            "An entry of the transform feedback varying array is an element of an array which is already captured: %s "
            "iscontained in %s.",
            other.name, capture.name);
      }
    }
  }
  return result;
}

// Reads each match unchecked, so it may run only after check_entries has succeeded.
Result check_limits(const gles_link_input& link, std::span<const Capture> captures) {
  const gles_link_limits& limits = link.request.limits ? *link.request.limits : kApplicationLinkLimits;
  Result result = Result::Ok;
  auto report = [&](const char* format, uint32_t count, uint32_t limit) {
    // A count equal to the limit passes.
    if (count > limit) result = link.fail(link_code::kNone, format, count, limit);
  };
  // Interleaved captures share one buffer, so only their sum counts: a vec4 and a vec3 make 7
  // components. Separate ones are limited in number and each in its own size.
  if (!link.request.xfb.separate) {
    uint32_t total = 0;
    for (const Capture& capture : captures) total += gles_symbol_component_count(*capture.match->symbol);
    report(
        "The total number of components to capture is %u and is greater than theconstant "
        "GL_MAX_TRANSFORM_FEEDBACK_INTERLEAVED_COMPONENTS = %u.",
        total, limits.xfb_interleaved_components);
    return result;
  }
  report(
      "The number of variables specified in varyings is %u and is greater than the constant "
      "GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_ATTRIBS = %u.",
      captures.size(), limits.xfb_separate_attributes);
  for (const Capture& capture : captures) {
    report(
        "The number of components to capture in any output in varyings is %u and is greater than the constant "
        "GL_MAX_TRANSFORM_FEEDBACK_SEPARATE_COMPONENTS = %u.",
        gles_symbol_component_count(*capture.match->symbol), limits.xfb_separate_components);
  }
  return result;
}

}  // namespace

Result gles_link_transform_feedback(gles_link_input& link) {
  const gles_xfb_request& request = link.request.xfb;
  gles_xfb_varying_list& list = link.program.interface.xfb_varyings;
  // Set before the early return, so the mode is recorded even when nothing is captured.
  list.separate = request.separate;
  // The control stage is left out, so it cannot be chosen as the stage whose outputs are captured.
  ProgramStage stage = link.mask().without(ProgramStage::TessControl).last_before_rasterizer();
  if (stage == ProgramStage::None || request.names.empty()) return Result::Ok;

  std::vector<Capture> captures;
  for (const std::string& name : request.names) captures.push_back(resolve(name, link.record(stage).outputs));
  // From here on each capture has a match, which the limits and the placement below rely on.
  TRY(check_entries(link, captures, stage));
  TRY(check_limits(link, captures));

  list.capture_stage = stage;
  for (const Capture& capture : captures) {
    // In separate mode the index is the number of varyings placed so far, which check_limits has
    // bounded before strides is indexed with it.
    uint32_t buffer = request.separate ? list.varyings.size() : 0;
    // The stride so far is this varying's offset, so it must be read before it grows. Interleaved,
    // a vec4 and a vec3 land at 0 and 16 of buffer 0, whose stride becomes 28; separate, both land
    // at 0, in buffers with strides 16 and 12.
    list.varyings.push_back({capture.name, capture.match->symbol, capture.address, buffer, list.strides[buffer]});
    list.strides[buffer] += gles_symbol_component_count(*capture.match->symbol) * kComponentSize;
    list.buffer_count = buffer + 1;
  }
  return Result::Ok;
}

}  // namespace quor

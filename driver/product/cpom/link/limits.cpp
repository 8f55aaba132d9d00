// Checks a program against the implementation limits. Every limit that is exceeded gets its line.

#include <algorithm>
#include <set>

#include "cpom/link/link.h"

namespace quor {
namespace {

using Counts = PerStage<uint64_t>;

// Each takes the names of the stages that it speaks of, then the count and the limit.
namespace limit_message {
constexpr char kUniformComponents[] =
    "The number of %s uniform components (%u) is greater than the maximum number allowed (%u).";
constexpr char kUniformVectors[] =
    "The number of %s uniform vectors (%u) is greater than the maximum number allowed (%u).";
constexpr char kCombinedUniformComponents[] =
    "The number of combined %s uniform components (%u) is greater than the maximum number allowed (%u).";
constexpr char kUniformBlocks[] =
    "The number of %s uniform blocks (%u) is greater than the maximum number allowed (%u).";
// The combined messages that have no %s go through check() with an empty list of stage names.
constexpr char kCombinedUniformBlocks[] =
    "The number of combined uniform blocks (%u) is greater than the maximum number allowed (%u).";
constexpr char kSamplers[] = "The number of %s samplers (%u) is greater than the maximum number allowed (%u).";
constexpr char kCombinedSamplers[] =
    "The number of combined samplers (%u) is greater than the maximum number allowed (%u).";
constexpr char kImages[] = "The number of %s image uniforms (%u) is greater than the maximum number allowed (%u).";
constexpr char kCombinedImages[] =
    "The number of combined image uniforms (%u) is greater than the maximum number allowed (%u).";
constexpr char kStorageBlocks[] =
    "The number of %s shader storage blocks (%u) is greater than the maximum number allowed (%u).";
constexpr char kCombinedStorageBlocks[] =
    "The number of combined shader storage blocks (%u) is greater than the maximum number allowed (%u).";
constexpr char kAtomicCounters[] =
    "The number of %s atomic counters (%u) is greater than the maximum number allowed (%u).";
constexpr char kAtomicBuffers[] =
    "The number of %s atomic counter buffers (%u) is greater than the maximum number allowed (%u).";
constexpr char kCombinedAtomicCounters[] =
    "The number of combined atomic counters (%u) is greater than the maximum number allowed (%u).";
constexpr char kCombinedAtomicBuffers[] =
    "The number of combined atomic counter buffers (%u) is greater than the maximum number allowed (%u).";
constexpr char kGeometryOutputVertices[] =
    "The number of geometry shader output vertices (%u) is greater than the maximum number allowed (%u).";
constexpr char kGeometryTotalOutputComponents[] =
    "The number of geometry shader total output components (%u) is greater than the maximum number allowed (%u).";
constexpr char kTessControlTotalOutputComponents[] =
    "The number of tessellation control shader total output components (%u) is greater than the maximum number allowed "
    "(%u).";
constexpr char kPatchOutputComponents[] =
    "The number of %s shader per-patch output components (%u) is greater than the maximum number allowed (%u).";
constexpr char kPatchInputComponents[] =
    "The number of %s shader per-patch input components (%u) is greater than the maximum number allowed (%u).";
constexpr char kOutputComponents[] =
    "The number of %s shader output components (%u) is greater than the maximum number allowed (%u).";
constexpr char kInputComponents[] =
    "The number of %s shader input components (%u) is greater than the maximum number allowed (%u).";
// The only message with two stage names, producer first.
constexpr char kVaryingComponents[] =
    "The number of %s and %s shader varying components (%u) is greater than the maximum number allowed (%u).";
}  // namespace limit_message

// For each stage, the sum of `count_of` over the variables that are active in it.
template <typename Function>
Counts count_per_stage(const gles_interface_table& table, Function count_of) {
  // The sums are added to without being set first, so PerStage has to start out as zeros.
  Counts counts;
  for (const gles_symbol* entry : table.entries) {
    // A variable that is active in two stages is added to both, so total_of() counts it twice. One
    // sampler read by the vertex and the fragment stage uses two of the combined samplers.
    for (ProgramStage stage : entry->active_stages) counts[stage] += count_of(*entry);
  }
  return counts;
}

// Gives the field the form of a function, as count_per_stage() expects.
uint32_t location_count_of(const gles_symbol& symbol) { return symbol.location_count; }

uint64_t total_of(const Counts& counts) {
  uint64_t total = 0;
  for (uint64_t count : counts) total += count;
  return total;
}

// What one side of an interface between two stages carries.
struct InterfaceLoad {
  // Built-in variables can count towards the first two sums, but never towards of_application.
  uint64_t per_vertex = 0;
  uint64_t per_patch = 0;
  uint64_t of_application = 0;

  explicit InterfaceLoad(const gles_symbol_table& variables) {
    using enum BuiltinVariable;
    for (const gles_symbol* variable : variables) {
      BuiltinVariable id = variable->builtin_id;
      // The tessellation levels count towards no limit here, nor do variables that no stage uses.
      if (!variable->active_stages || id == TessLevelOuter || id == TessLevelInner) continue;
      // For a four-component Position and an application variable of three components, per_vertex
      // becomes 7 and of_application 3. Built-ins that the tests below don't name add nothing.
      uint32_t components = gles_symbol_component_count(*variable);
      if (id == UserPerPatch || id == BoundingBox)
        per_patch += components;
      else if (!variable->is_builtin() || id == Position || id == PointSize)
        per_vertex += components;
      if (!variable->is_builtin()) of_application += components;
    }
  }
};

// Failures don't stop the checks. Each one is logged through link_.fail() and its result kept in
// result_, which nothing sets back to Ok, so one failure anywhere fails the whole run. The
// exceptions are the location checks, which are skipped once something has failed.
class LimitChecker {
 public:
  // The request's limits are dereferenced here, so they must be present. All members but result_
  // are references, so the checker must not outlive the link input.
  explicit LimitChecker(const gles_link_input& link)
      : link_(link), limits_(*link.request.limits), program_(link.program), interface_(link.program.interface) {}

  Result run() {
    check_uniforms();
    check_opaque(interface_.samplers, link_code::kNone, limit_message::kSamplers, limit_message::kCombinedSamplers,
                 limits_.samplers, limits_.combined_samplers);
    check_opaque(interface_.images, link_code::kTooManyUniforms, limit_message::kImages, limit_message::kCombinedImages,
                 limits_.images, limits_.combined_images);
    check_storage_blocks();
    check_atomic_counters();
    for (ProgramStage producer : link_.mask()) {
      // The last stage has no successor, so its outputs aren't checked as part of an interface.
      // Fragment outputs are counted in check_output_resources().
      ProgramStage consumer = link_.mask().after(producer);
      if (consumer != ProgramStage::None) gles_link_check_interface_limits(producer, consumer);
    }
    check_output_resources();
    // Only a program that declares a local size has a workgroup to check.
    if (program_.local_size) check_workgroup(*program_.local_size);
    if (link_.mask().has(ProgramStage::Geometry))
      check(link_code::kNone, program_.geometry.max_vertices, limits_.geometry_output_vertices,
            limit_message::kGeometryOutputVertices);
    return result_;
  }

 private:
  // The text is passed as an argument and not as the format, so a percent sign in it would be
  // printed as it is.
  void report(const char* code, const char* message) { result_ = link_.fail(code, "%s", message); }

  template <typename... StageNames>
  void check(const char* code, uint64_t count, uint32_t limit, const char* message, StageNames... stage_names) {
    // A count equal to the limit is allowed. The comparison is made in 64 bits, and the count is
    // narrowed only for the %u of the message.
    if (count <= limit) return;
    result_ = link_.fail(code, message, stage_names..., static_cast<uint32_t>(count), limit);
  }

  void check_stages(const char* code, const char* message, const Counts& counts, const PerStage<uint32_t>& limits) {
    // Only stages that are part of the program are looked at, and each that exceeds its limit gets
    // its own line.
    for (ProgramStage stage : link_.mask()) check(code, counts[stage], limits[stage], message, gles_stage_name(stage));
  }

  void check_with_total(const char* code, const char* message, const char* combined_message, const Counts& counts,
                        const PerStage<uint32_t>& limits, uint32_t total_limit) {
    check_stages(code, message, counts, limits);
    // The total is checked even if a stage has already failed, since stages that are each within
    // their limits can still exceed the combined one.
    check(code, total_of(counts), total_limit, combined_message);
  }

  void check_block_sizes(const gles_interface_table& table, uint32_t limit, const char* code, const char* message) {
    for (const gles_symbol* entry : table.entries) {
      // Arrays are stripped because the limit holds for a single block: an array of four blocks is
      // measured by the size of one. Each block that is too large logs the message again.
      if (entry->active_stages && gles_symbol_strip_arrays(*entry).data_size > limit) report(code, message);
    }
  }

  void check_uniforms() {
    const char* code = link_code::kTooManyUniforms;
    // Kept in a variable because the combined check further down needs these counts again.
    Counts components = count_per_stage(interface_.default_uniforms, gles_symbol_component_count);
    check_stages(code, limit_message::kUniformComponents, components, limits_.uniform_components);
    check_stages(code, limit_message::kUniformVectors,
                 count_per_stage(interface_.default_uniforms, gles_symbol_vector_count), limits_.uniform_vectors);

    check_block_sizes(interface_.uniform_blocks, limits_.uniform_block_size, code, "Max uniform block size exceeded.");
    Counts combined = count_per_stage(interface_.uniform_blocks, gles_symbol_component_count);
    // The combined limit covers block members and plain uniforms together: 1000 components in
    // blocks and 200 outside them are compared as 1200.
    for (ProgramStage stage : link_.mask()) combined[stage] += components[stage];
    check_stages(code, limit_message::kCombinedUniformComponents, combined, limits_.combined_uniform_components);
    // Blocks are counted by instance, so the elements of a block array count separately.
    check_with_total(code, limit_message::kUniformBlocks, limit_message::kCombinedUniformBlocks,
                     count_per_stage(interface_.uniform_blocks, gles_symbol_instance_count), limits_.uniform_blocks,
                     limits_.combined_uniform_blocks);
    // result_ covers everything checked so far, so the locations are looked at only if no limit
    // has been exceeded yet.
    if (!failed(result_)) gles_link_check_uniform_locations(interface_.default_uniforms);
  }

  void check_opaque(const gles_interface_table& table, const char* code, const char* message,
                    const char* combined_message, const PerStage<uint32_t>& limits, uint32_t total_limit) {
    // Counts locations and not variables, so an array uses up as many units as it has locations.
    check_with_total(code, message, combined_message, count_per_stage(table, location_count_of), limits, total_limit);
    // An earlier failure in another table suppresses this check too, because result_ is shared by
    // all checks.
    if (!failed(result_)) gles_link_check_uniform_locations(table);
  }

  // Reads the numbers that gles_link_assign_gl_locations() writes to location_map, so the
  // locations must have been assigned before.
  void gles_link_check_uniform_locations(const gles_interface_table& table) {
    // Held as a signed number to compare with locations, which are signed because kNoLocation
    // shares their type.
    const int32_t limit = limits_.uniform_locations;
    for (const gles_symbol* entry : table.entries) {
      if (entry->is_builtin() || !entry->location_count) continue;
      if (entry->explicit_location != kNoLocation) {
        // The declared size counts here, whether or not the uniform is active. Location 1020 with
        // 8 declared locations ends at 1027, which is too high for a limit of 1024.
        int32_t last = entry->explicit_location + entry->declared_locations - 1;
        if (last >= limit) {
          // The loop goes on after this, so each explicit uniform that is too high is named.
          result_ = link_.fail(link_code::kTooManyUniforms, "Explicit location %d for uniform '%s' exceeds limit.",
                               last, entry->name.c_str());
        }
      } else if (entry->active_stages &&
                 gles_location_entry_value(table.location_map[entry->location + entry->location_count - 1]) >= limit) {
        // Automatic numbers within a variable are consecutive, so its last entry holds the
        // highest. The message names no uniform, so one line is enough and the check ends here.
        return report(link_code::kTooManyUniforms, "Too many uniform locations.");
      }
    }
  }

  void check_storage_blocks() {
    check_block_sizes(interface_.storage_blocks, limits_.storage_block_size, link_code::kNone,
                      "Max shader storage block size exceeded.");
    check_with_total(link_code::kNone, limit_message::kStorageBlocks, limit_message::kCombinedStorageBlocks,
                     count_per_stage(interface_.storage_blocks, gles_symbol_instance_count), limits_.storage_blocks,
                     limits_.combined_storage_blocks);
  }

  void check_atomic_counters() {
    // Counters that share a binding share a buffer, and the set keeps each binding once per stage.
    // Counters at bindings 0, 0 and 2 need two buffers.
    PerStage<std::set<int32_t>> bindings;
    for (const gles_symbol* counter : interface_.atomic_counters.entries) {
      // A negative binding is taken as 0, so counters without a binding of their own fall into the
      // same buffer as those at 0.
      for (ProgramStage stage : counter->active_stages) bindings[stage].insert(std::max(counter->binding, 0));
    }
    Counts buffers;
    for (ProgramStage stage : link_.mask()) buffers[stage] = bindings[stage].size();
    check_with_total(link_code::kNone, limit_message::kAtomicCounters, limit_message::kCombinedAtomicCounters,
                     count_per_stage(interface_.atomic_counters, gles_symbol_instance_count), limits_.atomic_counters,
                     limits_.combined_atomic_counters);
    // The combined number adds up the stages, so a buffer that two stages use counts twice.
    check_with_total(link_code::kNone, limit_message::kAtomicBuffers, limit_message::kCombinedAtomicBuffers, buffers,
                     limits_.atomic_buffers, limits_.combined_atomic_buffers);
  }

  void gles_link_check_interface_limits(ProgramStage producer, ProgramStage consumer) {
    // The same excess is reported under a different code for ESSL 1.00 programs.
    const char* code = link_.is_essl100() ? link_code::kTooManyVaryings100 : link_code::kTooManyInputs;
    // Each side is measured by itself, because a producer may write what the consumer doesn't
    // read, and each stage has its own limits.
    InterfaceLoad outputs(link_.record(producer).outputs);
    InterfaceLoad inputs(link_.record(consumer).inputs);
    const char* from = gles_stage_name(producer);
    const char* to = gles_stage_name(consumer);

    if (producer == ProgramStage::Geometry) {
      // The limit applies to all vertices that one invocation may emit: 64 vertices of 16
      // components make 1024.
      check(code, program_.geometry.max_vertices * outputs.per_vertex, limits_.geometry_total_output_components,
            limit_message::kGeometryTotalOutputComponents);
    } else if (producer == ProgramStage::TessControl) {
      // Per-patch outputs exist once and per-vertex outputs once for each vertex of the output
      // patch. With 8 and 32 components and 4 vertices, the total is 8 + 32 * 4 = 136.
      check(code, outputs.per_patch + outputs.per_vertex * program_.patch_output_vertices,
            limits_.tess_control_total_output_components, limit_message::kTessControlTotalOutputComponents);
    }
    // Interfaces without per-patch variables have a count of 0 here and pass.
    check(code, outputs.per_patch, limits_.patch_components, limit_message::kPatchOutputComponents, from);
    check(code, inputs.per_patch, limits_.patch_components, limit_message::kPatchInputComponents, to);
    // The output limit is looked up by the producer and the input limit by the consumer.
    check(code, outputs.per_vertex, limits_.output_components[producer], limit_message::kOutputComponents, from);
    check(code, inputs.per_vertex, limits_.input_components[consumer], limit_message::kInputComponents, to);
    if (producer == ProgramStage::Vertex && consumer == ProgramStage::Fragment) {
      // Applies only when the two stages are direct neighbours. The larger side decides, and
      // built-ins such as Position don't use up varyings.
      check(code, std::max(outputs.of_application, inputs.of_application), limits_.varying_components,
            limit_message::kVaryingComponents, from, to);
    }
  }

  void check_output_resources() {
    // Images and storage blocks of all stages share this limit with the fragment outputs, and are
    // counted once for each stage that uses them.
    uint64_t count = total_of(count_per_stage(interface_.images, location_count_of)) +
                     total_of(count_per_stage(interface_.storage_blocks, gles_symbol_instance_count));
    for (const gles_symbol* output : interface_.program_outputs.entries) {
      // FragDepth is left out, and outputs of a last stage other than the fragment stage don't
      // count.
      if (output->active_stages.has(ProgramStage::Fragment) && output->builtin_id != BuiltinVariable::FragDepth)
        count += output->location_count;
    }
    if (count > limits_.combined_output_resources)
      report(link_code::kNone, "Too many combined shader output resources.");
  }

  void check_workgroup(const std::array<uint32_t, 3>& size) {
    for (size_t axis = 0; axis < size.size(); ++axis) {
      // Each axis is tested, so a size that is too big in two dimensions gives two lines.
      if (size[axis] > limits_.workgroup_size[axis])
        result_ = link_.fail(link_code::kNone, "Work group size for dimension %c is too big.", "XYZ"[axis]);
    }
    // Widening the first factor makes the whole product 64 bits wide. In 32 bits, 65536 * 65536 *
    // 1 would wrap to 0 and pass.
    if (uint64_t{size[0]} * size[1] * size[2] > limits_.workgroup_invocations)
      report(link_code::kNone, "Max number of total work group invocations exceeded.");
  }

  const gles_link_input& link_;
  const gles_link_limits& limits_;
  const gles_linked_program& program_;
  const gles_program_interface& interface_;
  // Holds the result of the latest failure, or Ok if there was none.
  Result result_ = Result::Ok;
};

}  // namespace

Result gles_link_check_limits(const gles_link_input& link) { return LimitChecker(link).run(); }

}  // namespace quor

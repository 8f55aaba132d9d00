// Checks that the stages agree on the resources that they share, and on the variables that pass between them.

#include <algorithm>
#include <cstring>

#include "cpom/link/link.h"

namespace quor {
namespace {

// In the order of their lines.
enum class Mismatch : uint32_t {
  // Each value's bit number is its index into kMismatchLines, so the two must stay in step:
  // ArraySize is 1 << 3 and selects entry 3. WithoutLine, bit 18, still makes a set non-empty and
  // so counts as a mismatch, and it needs an entry too, because the log looks up each bit that is
  // set.
  Kind = 1 << 0,
  MemberName = 1 << 1,
  Elements = 1 << 2,
  ArraySize = 1 << 3,
  MemberCount = 1 << 4,
  ComponentKind = 1 << 5,
  Columns = 1 << 6,
  Rows = 1 << 7,
  MatrixStride = 1 << 8,
  MatrixLayout = 1 << 9,
  VectorSize = 1 << 10,
  Qualifier = 1 << 11,
  Precision = 1 << 12,
  SamplerType = 1 << 13,
  Binding = 1 << 14,
  Location = 1 << 15,
  BlockLayout = 1 << 16,
  InstanceName = 1 << 17,
  WithoutLine = 1 << 18,
};
QUOR_FLAG_ENUM(Mismatch);

constexpr const char* kMismatchLines[] = {
    "\tThe data type does not match.\n",
    "\tThe symbol name does not match.\n",
    "\tArrays do not match.\n",
    "\tThe array size does not match.\n",
    "\tThe table members count does not match.\n",
    "\tThe matrix element type does not match.\n",
    "\tMatrix columns do not match.\n",
    "\tMatrix rows do not match.\n",
    "\tThe matrix stride does not match.\n",
    "\tThe matrix memory layout does not match.\n",
    "\tThe vector size does not match.\n",
    "\tThe qualifier does not match.\n",
    "\tThe precision does not match.\n",
    "\tThe sampler type does not match.\n",
    "\tThe binding does not match.\n",
    "\tThe location does not match.\n",
    "\tThe layout qualifier does not match.\n",
    "\tBlock's instance name does not match.\n",
    "",
};

// The code is more than the value to report: gles_link_compare_symbols compares bindings only if
// it is kMismatch. Changing the code of a set of options can therefore switch that comparison on
// or off.
struct gles_link_match_options {
  const char* code = link_code::kMismatch;
  // Even when set, precision counts only between two symbols that both have flag_stages.
  bool precision = false;
  bool location = false;
  // Between stages a located variable pairs only with one at its location, so a variable without a location is another
  // variable than a located one of its name. Elsewhere a location that one side leaves out is no difference.
  bool location_on_both_sides = false;
  // Turns on the comparison of matrix strides, block layouts and instance names. Row-major against
  // column-major is compared for numeric symbols without it.
  bool layout = false;
  // Members, structures and blocks must have the same names. The names of SPIR-V modules are only for debugging.
  bool names = true;
};

constexpr gles_link_match_options kUniformOptions{.precision = true, .location = true};
constexpr gles_link_match_options kBlockOptions{.layout = true};
constexpr gles_link_match_options kVaryingOptions{
    .code = link_code::kVaryingMismatch, .location = true, .location_on_both_sides = true};
// Only for a yes or no about the type: locations, bindings, precision and block layout are left
// out, while member and type names still count.
constexpr gles_link_match_options kTypeOptions{.code = link_code::kNone};
// Stricter than kVaryingOptions: precision counts here, and since the code stays kMismatch,
// bindings do too.
constexpr gles_link_match_options kPipelineOptions{.precision = true, .location = true, .location_on_both_sides = true};

// Grows the log once for all the lines, so that a failure leaves none of them.
void gles_link_log_mismatch(gles_program_log& log, Flags<Mismatch> found) {
  // The first pass only adds up the lengths, so that the reservation covers everything the second
  // pass appends.
  size_t size = 0;
  for (unsigned line : set_bits(found.bits())) size += std::strlen(kMismatchLines[line]);
  if (gles_program_log_reserve(log, size) != 0) return;
  for (unsigned line : set_bits(found.bits())) gles_program_log_append_raw(log, kMismatchLines[line]);
}

// Also used for bindings, where kNoLocation likewise stands for a value not given. 3 against 4
// differs; 3 against kNoLocation does not.
bool differ_where_given(int32_t a, int32_t b) { return a != kNoLocation && b != kNoLocation && a != b; }

bool locations_differ(const gles_symbol& a, const gles_symbol& b, const gles_link_match_options& options) {
  if (!options.location) return false;
  // kNoLocation is compared like any other value here, so location 2 against none is a mismatch,
  // which differ_where_given would let pass.
  if (options.location_on_both_sides) return a.explicit_location != b.explicit_location;
  return differ_where_given(a.explicit_location, b.explicit_location);
}

// Declared ahead because compare_members and this function call each other to walk nested
// structures.
Flags<Mismatch> gles_link_compare_symbols(const gles_symbol& a, const gles_symbol& b,
                                          const gles_link_match_options& options);

// The caller has already found the kinds equal, so a.kind speaks for both symbols.
Flags<Mismatch> compare_numeric(const gles_symbol& a, const gles_symbol& b, const gles_link_match_options& options) {
  Flags<Mismatch> found;
  // For a matrix, vector_size is the number of rows. Sizes 3 and 4 thus give Rows for two matrices
  // and VectorSize for any other numeric kind.
  found.set(a.kind == VariableKind::Matrix ? Mismatch::Rows : Mismatch::VectorSize, a.vector_size != b.vector_size);
  found.set(Mismatch::ComponentKind, a.component_kind != b.component_kind);
  found.set(Mismatch::Columns, a.columns != b.columns);
  found.set(Mismatch::MatrixStride, options.layout && a.matrix_stride != b.matrix_stride);
  found.set(Mismatch::MatrixLayout, a.row_major != b.row_major);
  found.set(Mismatch::Precision, options.precision && a.flag_stages && b.flag_stages && a.precision != b.precision);
  // The XOR leaves the qualifiers that only one side has; those outside InterpolationMask make no
  // difference.
  found.set(Mismatch::Qualifier, (a.aux_qualifier ^ b.aux_qualifier).has_any(AuxQualifier::InterpolationMask));
  return found;
}

// Members are paired by position, so with names on, the same members in another order do not
// match. Only the first differing member is described, unlike the fields of a single symbol, whose
// differences are gathered together. Two symbols without members match here.
Flags<Mismatch> compare_members(const gles_symbol& a, const gles_symbol& b, const gles_link_match_options& options) {
  // Must come first: the loop indexes b.members by the size of a.members.
  if (a.members.size() != b.members.size()) return Mismatch::MemberCount;
  for (size_t i = 0; i < a.members.size(); ++i) {
    if (options.names && a.members[i]->name != b.members[i]->name) return Mismatch::MemberName;
    if (Flags<Mismatch> found = gles_link_compare_symbols(*a.members[i], *b.members[i], options)) return found;
  }
  return {};
}

// A member that is not a matrix has no matrix layout of its own in the binary: it takes the block's.
bool has_member_besides_matrices(const gles_symbol& symbol) {
  if (symbol.is_array()) return has_member_besides_matrices(*symbol.element);
  // Must stand before the is_numeric() test, since matrices are numeric too and would otherwise be
  // counted as other members.
  if (symbol.kind == VariableKind::Matrix) return false;
  if (symbol.is_numeric()) return true;
  return std::ranges::any_of(symbol.members, [](const auto& member) { return has_member_besides_matrices(*member); });
}

// Blocks match member by member in their layout qualifiers too. A matrix carries the layout that it was given or
// inherited; any other member inherits the block's, so the blocks' own layouts must then agree.
bool block_layouts_differ(const gles_symbol& a, const gles_symbol& b) {
  // Example: one block is RowMajor, the other ColumnMajor. If they hold only matrices, nothing is
  // reported here, and compare_numeric judges each matrix by its own row_major. Add a single float
  // and the blocks differ.
  constexpr auto kMatrixLayouts = BlockLayout::RowMajor | BlockLayout::ColumnMajor;
  const Flags<BlockLayout> differences = a.layout ^ b.layout;
  return differences.has_any(BlockLayout::PackingMask) ||
         (a.kind == VariableKind::Block && differences.has_any(kMatrixLayouts) && has_member_besides_matrices(a));
}

// Compares everything but the symbols' own names: callers must already have paired the two. Arrays
// recurse into their element and structures or blocks into their members, with the same options
// all the way down.
Flags<Mismatch> gles_link_compare_symbols(const gles_symbol& a, const gles_symbol& b,
                                          const gles_link_match_options& options) {
  // With different kinds, the remaining fields would not describe comparable things, so nothing
  // else is looked at.
  if (a.kind != b.kind) return Mismatch::Kind;
  Flags<Mismatch> found;
  found.set(Mismatch::Location, locations_differ(a, b, options));
  // Numeric symbols end here, so the checks below see only the other kinds; the location is tested
  // above because it applies to both.
  if (a.is_numeric()) return found | compare_numeric(a, b, options);

  found.set(Mismatch::Binding, options.code == link_code::kMismatch && differ_where_given(a.binding, b.binding));
  found.set(Mismatch::SamplerType, a.sampler_type != b.sampler_type);
  // These two differences share a flag that has no explanation of its own in the log, which then
  // holds just the headline.
  found.set(Mismatch::WithoutLine,
            (options.names && a.type_name != b.type_name) || a.counter_offset != b.counter_offset);
  found.set(Mismatch::ArraySize, a.array_size != b.array_size);
  found.set(Mismatch::BlockLayout, options.layout && block_layouts_differ(a, b));
  found.set(Mismatch::InstanceName, options.layout && a.named_instance != b.named_instance);
  if (!a.is_array()) return found | compare_members(a, b, options);
  // Elements is added on top of the inner reason. Two arrays of 4 whose elements differ in
  // component kind give Elements and ComponentKind; lengths 2 and 3 with equal elements give
  // ArraySize alone.
  Flags<Mismatch> in_elements = gles_link_compare_symbols(*a.element, *b.element, options);
  return in_elements ? found | in_elements | Mismatch::Elements : found;
}

// Checks return nothing; they leave their failure in result_, and run() looks at it between steps.
// This lets one step report several problems before the link stops.
class Validator {
 public:
  explicit Validator(const gles_link_input& link) : link_(link), spirv_(gles_link_is_spirv(link.program.language)) {}

  // The log gets all problems of the first kind of variable that has any. The uniforms and then the uniform blocks that
  // match are also checked against the members of blocks without an instance name, before the next kind.
  Result run() {
    for (LinkListKind kind : kResourceListKinds) {
      bool is_block = kind == LinkListKind::UniformBlocks || kind == LinkListKind::StorageBlocks;
      gles_link_validate_kind(kind, is_block ? kBlockOptions : kUniformOptions);
      // Stopping here also gives check_name_conflicts a clean result_, which it relies on to
      // notice its own first conflict.
      TRY(result_);
      if (kind == LinkListKind::DefaultUniforms)
        check_name_conflicts(kind, &Validator::gles_link_check_uniform_block_conflict);
      if (kind == LinkListKind::UniformBlocks)
        check_name_conflicts(kind, &Validator::gles_link_check_block_block_conflict);
      TRY(result_);
    }
    for (ProgramStage producer : link_.mask()) {
      // Pairs neighbouring stages of those present. With only vertex and fragment, vertex is
      // checked against fragment, and fragment has no successor and is skipped.
      ProgramStage consumer = link_.mask().after(producer);
      if (consumer != ProgramStage::None) check_interface(producer, consumer);
      TRY(result_);
    }
    return Result::Ok;
  }

 private:
  template <typename... Arguments>
  void report(const char* code, const char* format, Arguments... arguments) {
    // A later report replaces the result of an earlier one, so the code returned is that of the
    // last problem of the step.
    result_ = link_.fail(code, format, arguments...);
  }

  // SPIR-V modules name nothing, and give precision only as a hint.
  gles_link_match_options of_language(gles_link_match_options options) const {
    // The options were passed by value, so the shared constants keep their settings.
    if (spirv_) options.names = options.precision = false;
    return options;
  }

  void gles_link_check_symbol(const gles_symbol& earlier, const gles_symbol& symbol,
                              const gles_link_match_options& options) {
    // Built-in variables are exempt from this comparison; check_builtin_invariance looks at some
    // of them separately.
    Flags<Mismatch> found =
        symbol.is_builtin() ? Flags<Mismatch>() : gles_link_compare_symbols(earlier, symbol, of_language(options));
    if (!found) return;
    const char* stage = gles_stage_name(symbol.declared_stages.first());
    // The stage of the earlier variable is named only if at least one of the two is live.
    if (earlier.is_live() || symbol.is_live()) {
      report(options.code, "The %s %s variable %s does not match the %s variable %s.", stage,
             gles_symbol_kind_name(symbol), symbol.name.c_str(), gles_stage_name(earlier.declared_stages.first()),
             earlier.name.c_str());
    } else {
      report(options.code, "The %s %s variable %s does not match the %s variable declared in earlier shader stages.",
             stage, gles_symbol_kind_name(symbol), symbol.name.c_str(), earlier.name.c_str());
    }
    // Must follow the report, so that the reasons stand below their headline.
    gles_link_log_mismatch(link_.request.log, found);
  }

  void gles_link_validate_kind(LinkListKind kind, const gles_link_match_options& options) {
    gles_symbol_table earlier;
    gles_symbol_table firsts;  // The first of each variable, as the program will list them.
    gles_link_visit_list(link_, kind, link_.mask(), [&](gles_symbol& symbol, ProgramStage) {
      auto same = [&](const gles_symbol* other) {
        return gles_link_same_variable(link_.program.language, kind, *other, symbol);
      };
      // Done before the test below, so variables skipped there still take part in the check for
      // duplicate locations.
      if (std::ranges::none_of(firsts, same)) firsts.push_back(&symbol);
      // In ESSL 1.00 such a symbol is neither checked nor added to the earlier ones, so later
      // stages are not held to it either. Returning true goes on to the next symbol.
      if (link_.is_essl100() && !symbol.is_live() && !symbol.flag_stages) return true;
      // Compares with all earlier declarations, not just the first, because a match need not carry
      // over. With locations 1, none and 2 in three stages, each neighbouring pair agrees, and
      // only the third against the first shows the conflict.
      for (const gles_symbol* other : earlier) {
        if (same(other)) gles_link_check_symbol(*other, symbol, options);
      }
      earlier.push_back(&symbol);
      return true;
    });
    if (options.location) check_duplicate_locations(firsts);
  }

  // The members of a block without an instance name share their scope with all other uniforms. Any variable of
  // another stage that has a member's name conflicts, whatever its type: the program could not tell the two apart.
  // The first conflict is reported.
  using ConflictCheck = void (Validator::*)(const gles_symbol& other, const gles_symbol& block);
  void check_name_conflicts(LinkListKind kind, ConflictCheck check) {
    gles_link_visit_list(link_, LinkListKind::UniformBlocks, link_.mask(),
                         [&](const gles_symbol& block, ProgramStage block_stage) {
                           // Only blocks without an instance name put their members into the
                           // shared scope; others cannot conflict this way.
                           if (block.kind != VariableKind::Block || block.named_instance) return true;
                           return gles_link_visit_list(link_, kind, link_.mask().without(block_stage),
                                                       [&](const gles_symbol& other, ProgramStage) {
                                                         (this->*check)(other, block);
                                                         // False ends the inner visit, whose result is
                                                         // returned to end the outer one as well.
                                                         return !failed(result_);
                                                       });
                         });
  }

  void gles_link_check_uniform_block_conflict(const gles_symbol& uniform, const gles_symbol& block) {
    if (!gles_link_find_by_name(block.members, uniform.name)) return;
    report(link_code::kConflict,
           "Shaders use a uniform variable %s that conflicts with the member of the uniform block %s which have no "
           "instance object.",
           uniform.name.c_str(), block.name.c_str());
  }

  void gles_link_check_block_block_conflict(const gles_symbol& other, const gles_symbol& block) {
    // Members behind an instance name are not in the shared scope. A block of the same name is the
    // counterpart in another stage, whose members would all seem to conflict.
    if (other.named_instance || other.name == block.name) return;
    for (const gles_symbol* member : block.members) {
      if (!gles_link_find_by_name(other.members, member->name)) continue;
      return report(link_code::kConflict,
                    "Shaders use a uniform block with no instance object %s that conflicts with the member of the "
                    "uniform block %s which have no instance object.",
                    block.name.c_str(), other.name.c_str());
    }
  }

  // Goes through the consumer's inputs, so an output that no input reads is no error. An input
  // without an output is one only if it has active_stages or flag_stages.
  void check_interface(ProgramStage producer, ProgramStage consumer) {
    const gles_symbol_table& outputs = link_.record(producer).outputs;
    const gles_symbol_table& inputs = link_.record(consumer).inputs;
    for (const gles_symbol* input : inputs) {
      if (input->is_builtin()) continue;
      if (const gles_symbol* output = gles_link_find_output(outputs, *input, link_.program.language))
        check_pair(*output, *input);
      else if (input->active_stages || input->flag_stages)
        report_unmatched(*input, producer, consumer);
    }
    if (link_.is_essl100()) {
      check_builtin_invariance(outputs, BuiltinVariable::Position, "gl_Position", inputs, BuiltinVariable::FragCoord);
      check_builtin_invariance(outputs, BuiltinVariable::PointSize, "gl_PointSize", inputs,
                               BuiltinVariable::PointCoord);
    }
    check_duplicate_locations(outputs);
    check_duplicate_locations(inputs);
  }

  void check_pair(const gles_symbol& output, const gles_symbol& input) {
    gles_link_check_symbol(output, input, kVaryingOptions);
    auto is_per_patch = [](const gles_symbol& symbol) { return symbol.builtin_id == BuiltinVariable::UserPerPatch; };
    // The comparison above does not look at builtin_id, so per-patch against per-vertex needs its
    // own test.
    if (is_per_patch(output) != is_per_patch(input)) {
      report(link_code::kVaryingMismatch, "The %s %s variable %s does not match the %s variable %s.",
             gles_stage_name(input.declared_stages.first()), gles_symbol_kind_name(input), input.name.c_str(),
             gles_stage_name(output.declared_stages.first()), output.name.c_str());
    }
    // Only ESSL 1.00 requires both sides to agree on invariance; there a difference in either
    // direction is reported.
    if (link_.is_essl100() && output.invariant != input.invariant) {
      report(link_code::kVaryingMismatch, "The variable %s %s is declared with inconsistent invariant qualifiers.\n",
             gles_symbol_kind_name(input), input.name.c_str());
    }
  }

  void report_unmatched(const gles_symbol& input, ProgramStage producer, ProgramStage consumer) {
    if (producer == ProgramStage::Vertex && consumer == ProgramStage::Fragment) {
      report(link_code::kUndeclaredVarying,
             "Fragment shader uses a varying %s that has not been declared in the vertex shader.", input.name.c_str());
    } else {
      report(link_code::kVaryingMismatch, "The %s input variable %s does not have a matching %s output variable.",
             gles_stage_name(consumer), input.name.c_str(), gles_stage_name(producer));
    }
  }

  void check_builtin_invariance(const gles_symbol_table& outputs, BuiltinVariable source, const char* source_name,
                                const gles_symbol_table& inputs, BuiltinVariable derived) {
    auto input = std::ranges::find(inputs, derived, &gles_symbol::builtin_id);
    // The requirement goes one way: an invariant output with an input that is not invariant, or is
    // absent, passes.
    if (input == inputs.end() || !(*input)->invariant) return;
    auto output = std::ranges::find(outputs, source, &gles_symbol::builtin_id);
    // A missing output counts as not invariant and falls through to the report.
    if (output != outputs.end() && (*output)->invariant) return;
    report(link_code::kMismatch,
           "Builtin fragment shader variable %s is invariant while builtin vertex shader variable %s is not.",
           (*input)->name.c_str(), source_name);
  }

  void check_duplicate_locations(const gles_symbol_table& symbols) {
    for (size_t i = 0; i < symbols.size(); ++i) {
      const gles_symbol& first = *symbols[i];
      if (first.explicit_location == kNoLocation || first.is_builtin()) continue;
      // Starting after the first visits each pair once; for the last symbol the span is empty.
      // Three variables at one location give three reports: first with second, first with third,
      // second with third.
      for (const gles_symbol* second : std::span(symbols).subspan(i + 1)) {
        if (second->explicit_location != first.explicit_location || second->is_builtin()) continue;
        report(link_code::kVaryingMismatch,
               "The %s variable %s and the %s variable %s are both declared with location %d.",
               gles_symbol_kind_name(first), first.name.c_str(), gles_symbol_kind_name(*second), second->name.c_str(),
               first.explicit_location);
      }
    }
  }

  const gles_link_input& link_;
  const bool spirv_;
  Result result_ = Result::Ok;
};

}  // namespace

Result gles_link_validate_stages(const gles_link_input& link) { return Validator(link).run(); }

bool gles_link_same_type(const gles_symbol& a, const gles_symbol& b) {
  return !gles_link_compare_symbols(a, b, kTypeOptions);
}

bool gles_link_symbols_match(const gles_symbol& output, const gles_symbol& input, ShadingLanguage language) {
  // Tested before the built-in exemption below, so in ESSL 1.00 built-in variables must agree on
  // invariance as well.
  if (language == ShadingLanguage::Essl100 && output.invariant != input.invariant) return false;
  return input.is_builtin() || !gles_link_compare_symbols(output, input, kPipelineOptions);
}

}  // namespace quor

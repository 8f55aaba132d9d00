// Runs the front-end's phases in order: preprocessing, parsing, checking, entry points and lowering.
#include "compiler/shader/essl/frontend.h"

#include "compiler/shader/essl/builtins/variables.h"
#include "compiler/shader/essl/parser/parser.h"
#include "compiler/shader/essl/preprocessor/preprocessor.h"
#include "compiler/shader/essl/rewrites/rewrites.h"

namespace quor {

// Turns shader source into a checked and lowered tree, in two calls. _essl_frontend_create sets up
// the error log, the scratch pool and an empty unit, and _essl_frontend_run then takes that unit
// through parse, check_and_build_entries and lower, each of which needs the tree the one before it
// left. Failures inside the phases travel as exceptions and end in _essl_frontend_run, which
// returns null and leaves the reasons in the log. The log belongs to the caller and must outlive
// this object, while the unit lives in the tree arena.
struct essl_frontend {
  essl_mempool scratch;
  essl_translation_unit* unit = nullptr;
  essl_error_context* log = nullptr;
  std::string_view preamble;
};

namespace {

using namespace essl;

constexpr size_t kScratchBlockSize = 16384;

// No phase sees a tree that an earlier one found fault with.
void stop_on_errors(const essl_error_context& log) {
  // Caught in _essl_frontend_run. As it is thrown only once an error has been counted, the handler
  // has nothing to add to the log.
  if (_essl_error_get_error_count(&log) != 0) throw Rejected{};
}

void parse(Compilation& compilation, std::string_view preamble) {
  const essl_error_context& log = compilation.report.log;
  std::vector<Token> tokens =
      essl_preprocessor(compilation)._essl_preprocessor_run(preamble, {log.sources, log.total_length});
  _essl_declare_builtins(compilation);
  // The one check after this covers preprocessing too, so errors that were only logged there do
  // not keep the parser from running.
  compilation.unit.root = essl_parser(compilation, tokens)._essl_parse_translation_unit();
  stop_on_errors(log);
}

void check_and_build_entries(Compilation& compilation) {
  ShaderInterface interface = essl_checker(compilation)._essl_checker_run();
  FragmentOutputs outputs = _essl_check_locations_and_outputs(compilation, interface);
  // Stops only after both passes above, so a single run can log the errors of each.
  stop_on_errors(compilation.report.log);
  essl_symbol* main = check_shader_rules(compilation);
  stop_on_errors(compilation.report.log);
  _essl_build_entry_functions(compilation, main, outputs);
  // Searched once the entry functions have been built, so they are part of the unit it looks at.
  if (_essl_find_static_recursion(compilation.unit)) {
    compilation.report.reject(ErrorCode::S0053, 0, "Shader contains static recursion");
  }
}

void lower(Compilation& compilation) {
  // Runs while the tree still has the form that checking left. _essl_lower_tree has to stay last.
  for (essl_symbol* function : compilation.unit.functions) _essl_loop_guard_function(compilation.arena, *function);
  _essl_split_opaque_uniforms(compilation);
  _essl_lower_tree(compilation);
}

}  // namespace

FrontendPtr _essl_frontend_create(essl_mempool& arena, const cmpbep_backend_target& target, essl_error_context& log,
                                  const char* sources, std::span<const int32_t> lengths, std::string_view preamble) {
  // One arena serves for both the log and the tree.
  return _essl_frontend_create(arena, arena, target, log, sources, lengths, preamble);
}

FrontendPtr _essl_frontend_create(essl_mempool& log_arena, essl_mempool& tree_arena,
                                  const cmpbep_backend_target& target, essl_error_context& log, const char* sources,
                                  std::span<const int32_t> lengths, std::string_view preamble) {
  // Has to come before the try block, whose handler writes to this log.
  if (!_essl_error_init(&log, &log_arena, sources, lengths.data(), lengths.size())) return nullptr;
  try {
    FrontendPtr frontend(tree_arena.make<essl_frontend>());
    // The pool reports failure by its return value. Throwing here sends it to the same handler as
    // a failed allocation.
    if (!_essl_mempool_init(frontend->scratch, kScratchBlockSize, *tree_arena.tracker)) throw std::bad_alloc();
    frontend->unit = tree_arena.make<essl_translation_unit>(tree_arena);
    frontend->unit->language = {.stage = target.kind, .options = target.options};
    frontend->log = &log;
    // Names in the tree point into it.
    frontend->preamble = _essl_string_dup(tree_arena, preamble);
    return frontend;
  } catch (const std::bad_alloc&) {
    _essl_error_out_of_memory(&log);
    return nullptr;
  }
}

essl_translation_unit* _essl_frontend_run(essl_frontend& frontend) {
  try {
    // The keyword table is declared before the compilation that is given it, so it is also
    // destroyed after it. Both end with the run.
    essl_keyword_table keywords;
    Compilation compilation(*frontend.unit, frontend.scratch, *frontend.log, keywords);
    parse(compilation, frontend.preamble);
    check_and_build_entries(compilation);
    lower(compilation);
    return frontend.unit;
  } catch (const Rejected&) {
    return nullptr;
  } catch (const std::bad_alloc&) {
    _essl_error_out_of_memory(frontend.log);
    return nullptr;
  }
}

// Meaningful only after _essl_frontend_run, since creation sets nothing in the unit but its
// language.
bool _essl_frontend_disallows_contraction(const essl_frontend& frontend) { return frontend.unit->writes_precise; }

// Runs the destructor but frees no memory, because the object was made in the tree arena. It must
// therefore be called before that arena is released.
void _essl_frontend_destroy(essl_frontend* frontend) { std::destroy_at(frontend); }

}  // namespace quor

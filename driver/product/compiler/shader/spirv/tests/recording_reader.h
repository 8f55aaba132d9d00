// A reader whose operations only note that they were called, for tests of what the reader itself checks.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "compiler/shader/spirv/translator.h"

namespace quor::spirv_test {

// Implements the hooks of spirv_reader so that each one succeeds. A read that fails with this
// class was therefore refused by the base class itself. Hooks that return true without a note are
// ones whose calls cannot be asked for through called().
class RecordingReader final : public spirv_reader {
 public:
  // The default entry name is the one that compute_header declares.
  RecordingReader(essl_error_context* log, essl_mempool& arena, spirv_shader_kind kind = spirv_shader_kind::Compute,
                  const char* entry = "main")
      : spirv_reader(log, entry, arena, kind, 0) {}
  ~RecordingReader() = default;

  // Returns true so that a hook can note its call and report success in one expression.
  bool note(std::string call) {
    calls.push_back(std::move(call));
    return true;
  }
  // Joins name and id with one space and the id in decimal, as in "label 4"; the tests must spell
  // their queries the same way.
  bool note(std::string call, uint32_t id) { return note(call + " " + std::to_string(id)); }

  bool cmpbep_spirv_access_chain(uint32_t id) override { return note("access_chain", id); }
  bool cmpbep_spirv_decorate(std::span<const uint32_t>) override { return true; }
  // Operand 0 of an execution mode is the entry point's id, so the note names the function and not
  // the mode.
  bool cmpbep_spirv_execution_mode(std::span<const uint32_t> operands) override {
    return note("execution_mode", operands[0]);
  }
  bool cmpbep_spirv_extension_supported(std::string_view) override { return true; }
  bool cmpbep_spirv_import_extended_set(uint32_t id, std::string_view) override { return note("import", id); }
  bool cmpbep_spirv_declare_function(uint32_t id, bool is_entry) override {
    return note(is_entry ? "declare_entry" : "declare_function", id);
  }
  // A call's operands are result type, result id and callee, so index 2 is the function called.
  bool cmpbep_spirv_function_call(std::span<const uint32_t> operands) override { return note("call", operands[2]); }
  bool cmpbep_spirv_end_function_declaration(bool) override { return true; }
  bool cmpbep_spirv_function_parameter(uint32_t id, uint32_t, uint32_t) override { return note("parameter", id); }
  bool cmpbep_spirv_kill() override { return true; }
  bool cmpbep_spirv_declare_label(uint32_t id) override { return note("label", id); }
  bool cmpbep_spirv_phi(std::span<const uint32_t>, uint32_t) override { return true; }
  bool cmpbep_spirv_return_void() override { return note("return"); }
  bool cmpbep_spirv_return_value(uint32_t) override { return true; }
  bool cmpbep_spirv_forward_pointer(uint32_t) override { return true; }
  bool cmpbep_spirv_declare_type(uint32_t id) override { return note("type", id); }
  bool cmpbep_spirv_unreachable() override { return true; }
  bool cmpbep_spirv_declare_variable(uint32_t id, uint32_t, uint32_t) override { return note("variable", id); }
  // Keeps the bound as it stands at this point of the read, after any renumbering, for a test to
  // compare later.
  bool cmpbep_spirv_prepare_values() override {
    bound_seen = bound;
    return true;
  }
  bool cmpbep_spirv_translate_instruction(uint32_t opcode, std::span<const uint32_t>) override {
    return note("translate", opcode);
  }
  bool cmpbep_spirv_branch(uint32_t, uint32_t target) override { return note("branch", target); }
  bool cmpbep_spirv_translate_branch_conditional(std::span<const uint32_t>) override { return true; }
  bool cmpbep_spirv_begin_function(uint32_t id) override { return note("begin_function", id); }
  bool cmpbep_spirv_begin_block(uint32_t id) override { return note("begin_block", id); }
  bool cmpbep_spirv_complete_phi(std::span<const uint32_t>, uint32_t id) override { return note("complete_phi", id); }
  bool cmpbep_spirv_translate_switch(std::span<const uint32_t>) override { return true; }
  bool cmpbep_spirv_layer_written() override { return note("layer_written"); }
  // Two operands come before the three sizes: {1, LocalSizeId, 11, 12, 13} is noted as
  // "workgroup_size 11 12 13". The span must hold five words, as nothing is checked here.
  bool cmpbep_spirv_workgroup_size_from_constants(std::span<const uint32_t> ids) override {
    return note("workgroup_size " + std::to_string(ids[2]) + " " + std::to_string(ids[3]) + " " +
                std::to_string(ids[4]));
  }
  bool cmpbep_spirv_end_declarations() override { return note("end_declarations"); }
  bool cmpbep_spirv_finish() override { return note("finish"); }
  bool cmpbep_spirv_end_entry_function() override { return note("end_entry"); }

  // Compares whole strings, so "label 4" does not match "label 40". It tells that a call was made,
  // not when or how often.
  bool called(std::string_view call) const { return std::ranges::find(calls, call) != calls.end(); }

  std::vector<std::string> calls;
  // Stays 0 if the read fails before the values are prepared.
  uint32_t bound_seen = 0;
};

}  // namespace quor::spirv_test

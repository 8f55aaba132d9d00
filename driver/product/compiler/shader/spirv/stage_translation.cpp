// The translators of the instructions that work on the stage as a whole: the vertices and primitives of a geometry
// shader, and the barriers of invocations and memory.

#include <optional>

#include "compiler/shader/lowering/geometry.h"
#include "compiler/shader/spirv/instructions.h"
#include "compiler/shader/spirv/memory.h"

namespace quor {

using namespace lir;
using spv::Op;

namespace {

enum ControlBarrierWord : unsigned { kExecutionScope = 0, kMemoryScope = 1 };
// Of OpConstant: result type, result, then the value.
constexpr unsigned kConstantValue = 2;

// The value of a 32-bit OpConstant. A specialisation constant may be given another value, so it is no constant here.
std::optional<uint32_t> constant_word(const spirv_translator& t, uint32_t id) {
  if (!t.id_in_bounds(id)) return std::nullopt;
  const spirv_id_entry& entry = t.id(id);
  if (entry.opcode != static_cast<uint32_t>(Op::OpConstant) || entry.operand_count <= kConstantValue)
    return std::nullopt;
  return entry.operands[kConstantValue];
}

bool made(spirv_translator& t, const Node* node) { return node || cmpbep_spirv_out_of_memory(t); }

bool translate_emit(spirv_translator& t, uint32_t opcode, std::span<const uint32_t>) {
  const Builder b = cmpbep_spirv_builder(t);
  const bool emits_vertex = static_cast<Op>(opcode) == Op::OpEmitVertex;
  return made(t, emits_vertex ? cmpbep_geom_call_emit_vertex(b) : cmpbep_geom_call_end_primitive(b));
}

bool translate_control_barrier(spirv_translator& t, uint32_t, std::span<const uint32_t> words) {
  if (words.size() <= kMemoryScope) return cmpbep_spirv_invalid(t, "OpControlBarrier without its scopes\n");
  if (!cmpbep_spirv_control_barrier_needed(constant_word(t, words[kExecutionScope]),
                                           constant_word(t, words[kMemoryScope])))
    return true;
  return made(t, cmpbep_spirv_emit_control_barrier(cmpbep_spirv_builder(t)));
}

bool translate_memory_barrier(spirv_translator& t, uint32_t, std::span<const uint32_t>) {
  return made(t, cmpbep_spirv_emit_memory_barrier(cmpbep_spirv_builder(t)));
}

constexpr spirv_dispatch_row kRows[] = {
    {static_cast<uint32_t>(Op::OpEmitVertex), translate_emit},
    {static_cast<uint32_t>(Op::OpEndPrimitive), translate_emit},
    {static_cast<uint32_t>(Op::OpControlBarrier), translate_control_barrier},
    {static_cast<uint32_t>(Op::OpMemoryBarrier), translate_memory_barrier},
};

}  // namespace

spirv_dispatch_rows cmpbep_spirv_stage_rows() { return kRows; }

}  // namespace quor

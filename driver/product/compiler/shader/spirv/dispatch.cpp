// The table of the translators of body instructions, gathered from the families' tables and sorted by opcode.

#include "compiler/shader/spirv/dispatch.h"

#include <algorithm>
#include <vector>

#include "compiler/shader/spirv/glsl_std_450.h"
#include "compiler/shader/spirv/instructions.h"
#include "compiler/shader/spirv/opcode_table.h"

namespace quor {
namespace {

// The families' tables. Add a family's rows here.
std::span<const spirv_dispatch_rows> families() {
  static const spirv_dispatch_rows kFamilies[] = {cmpbep_spirv_arithmetic_rows(), cmpbep_spirv_composite_rows(),
                                                  cmpbep_spirv_group_rows(),      cmpbep_spirv_image_rows(),
                                                  cmpbep_spirv_memory_rows(),     cmpbep_spirv_stage_rows()};
  return kFamilies;
}

constexpr spirv_extended_set kExtendedSets[] = {
    {"GLSL.std.450", cmpbep_spirv_glsl450_translate},
};

// All rows, by opcode. An opcode given twice is a fault of the tables, found by the tests.
const std::vector<spirv_dispatch_row>& sorted_rows() {
  static const std::vector<spirv_dispatch_row> rows = [] {
    std::vector<spirv_dispatch_row> all;
    for (spirv_dispatch_rows family : families()) all.insert(all.end(), family.begin(), family.end());
    std::ranges::sort(all, {}, &spirv_dispatch_row::opcode);
    return all;
  }();
  return rows;
}

}  // namespace

const spirv_dispatch_row* cmpbep_spirv_dispatch_row(uint32_t opcode) {
  const std::vector<spirv_dispatch_row>& rows = sorted_rows();
  auto found = std::ranges::lower_bound(rows, opcode, {}, &spirv_dispatch_row::opcode);
  if (found == rows.end() || found->opcode != opcode) return nullptr;
  return &*found;
}

bool cmpbep_spirv_dispatch(spirv_translator& translator, uint32_t opcode, std::span<const uint32_t> operands) {
  const spirv_dispatch_row* row = cmpbep_spirv_dispatch_row(opcode);
  if (row == nullptr)
    return cmpbep_spirv_invalid(translator, "Instruction %s is not built\n", spirv_opcode_name(opcode));
  return row->translate(translator, opcode, operands);
}

const spirv_extended_set* cmpbep_spirv_find_extended_set(std::string_view name) {
  auto found = std::ranges::find(kExtendedSets, name, &spirv_extended_set::name);
  return found == std::end(kExtendedSets) ? nullptr : found;
}

}  // namespace quor

// Runs a kernel of the job over an ND range as the runtime does: one job for each piece of the range (the whole groups
// and, in each dimension whose size is no multiple of the group's, the remainder), each with the launch values of its
// piece.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compiler/opencl/tests/kernel_run_fixture.h"

namespace quor {

using Triple = std::array<uint64_t, 3>;

struct NdRange {
  uint32_t dimensions;
  Triple global;
  Triple local;
  Triple offset;
};

// One job of a range: `start` work-items into it, with groups of `local` work-items.
struct RangePiece {
  Triple start;
  Triple local;
  Triple groups;
};

// The pieces in the order in which the runtime emits them.
inline std::vector<RangePiece> pieces_of(const NdRange& range) {
  std::vector<RangePiece> pieces{{{0, 0, 0}, {1, 1, 1}, {1, 1, 1}}};
  for (uint32_t dimension = 0; dimension < range.dimensions; ++dimension) {
    uint64_t size = range.global[dimension];
    uint64_t local = range.local[dimension];
    uint64_t remainder = size % local;
    std::vector<RangePiece> split;
    for (RangePiece piece : pieces) {
      if (size >= local) {
        piece.local[dimension] = local;
        piece.groups[dimension] = size / local;
        split.push_back(piece);
      }
      if (remainder) {
        piece.start[dimension] = size - remainder;
        piece.local[dimension] = remainder;
        piece.groups[dimension] = 1;
        split.push_back(piece);
      }
    }
    pieces = split;
  }
  return pieces;
}

class LaunchFixture : public KernelRunFixture {
 protected:
  // The values that the runtime writes for `piece` of `range`: three u64 and the u32 flag of sizes, or the work
  // dimension alone.
  static KernelGrid grid_of(const NdRange& range, const RangePiece& piece) {
    KernelGrid grid;
    Triple offset_plus_piece{}, group_offset{}, groups{}, global{1, 1, 1}, enqueued{1, 1, 1}, global_offset{};
    for (uint32_t d = 0; d < range.dimensions; ++d) {
      offset_plus_piece[d] = range.offset[d] + piece.start[d];
      group_offset[d] = piece.start[d] / range.local[d];
      groups[d] = (range.global[d] + range.local[d] - 1) / range.local[d];
      global[d] = range.global[d];
      enqueued[d] = range.local[d];
      global_offset[d] = range.offset[d];
    }
    for (uint32_t d = range.dimensions; d < 3; ++d) groups[d] = 1;
    for (uint32_t d = 0; d < 3; ++d) {
      grid.local_size[d] = static_cast<uint32_t>(piece.local[d]);
      grid.groups[d] = static_cast<uint32_t>(piece.groups[d]);
    }
    grid.values["__vesl_global_offset_plus_hdsdv_offset"] = launch_value(offset_plus_piece, false);
    grid.values["__vesl_group_id_hardware_subdivision_offset"] = launch_value(group_offset, false);
    grid.values["__vesl_global_offset"] = launch_value(global_offset, false);
    grid.values["__vesl_global_size"] = launch_value(global, true);
    grid.values["__vesl_local_size"] = launch_value(piece.local, true);
    grid.values["__vesl_enqueued_local_size"] = launch_value(enqueued, true);
    grid.values["__vesl_num_groups"] = launch_value(groups, true);
    grid.values["__vesl_work_dim"] = bytes_of(range.dimensions);
    return grid;
  }

  static std::vector<u8> launch_value(const Triple& values, bool is_size) {
    struct {
      Triple values;
      uint32_t is_size;
      uint32_t padding;
    } record{values, is_size, 0};
    return bytes_of(record);
  }

  // Runs the kernel `name` over `range`; the message of the first fault, or nothing.
  std::string launch(const char* name, const std::vector<std::vector<u8>>& arguments, const NdRange& range) {
    const cmpbe_chunk_QBS2* root = compile(name);
    if (!root || !root->ccom || !root->ccom->cmmn.nof_ebin) return "no code for " + std::string(name);
    for (const RangePiece& piece : pieces_of(range)) {
      KernelGrid grid = grid_of(range, piece);
      grid.values.insert(symbols.begin(), symbols.end());
      std::string fault = run(*root, arguments, grid);
      if (!fault.empty()) return fault;
    }
    return "";
  }

  // Values of further symbols, by name, that every launch gets.
  std::map<std::string, std::vector<u8>> symbols;

  // Builds `source`; false with the log in the failure.
  void build(const char* source, const char* options = "-cl-std=CL2.0") {
    ASSERT_EQ(clcc_build(job, source, options), CLCC_SUCCESS) << log();
  }
};

}  // namespace quor

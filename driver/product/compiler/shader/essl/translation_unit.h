// What the front-end hands to the IR generator. Everything lies in the arena of the compile.
#pragma once

#include "compiler/shader/essl/node.h"

namespace quor {

struct essl_translation_unit {
  static constexpr unsigned kMaxColorOutputs = 8;

  // How the fragment outputs are declared.
  enum class EntryKind : uint8_t { SingleTarget, MultipleTargets, OutputBlocks };

  explicit essl_translation_unit(essl_mempool& arena) : arena(arena), globals(arena), functions(arena) {}

  essl_mempool& arena;
  essl::essl_language_context language;
  essl::essl_stage_layout layout;
  essl::essl_node* root = nullptr;

  // The variables of the global scope, in order of declaration. Members of blocks are not among them.
  ArenaVector<essl::essl_symbol*> globals;
  // What the entry functions reach, callees before their callers.
  ArenaVector<essl::essl_symbol*> functions;

  // A geometry shader has two entries, of which the first only counts vertices, and a function that stores a vertex.
  std::array<essl::essl_symbol*, 2> entries{};
  essl::essl_symbol* store_vertex = nullptr;

  // The expressions whose values a fragment shader ends with. The colours are by location.
  EntryKind entry_kind = EntryKind::SingleTarget;
  std::array<essl::essl_node*, kMaxColorOutputs> color_outputs{};
  essl::essl_node* depth_output = nullptr;
  essl::essl_node* stencil_output = nullptr;

  struct BufferUsage {
    bool color_read = false;
    bool depth_read = false;
    bool depth_write = false;
    bool stencil_read = false;
    bool stencil_write = false;
    bool local_storage_read = false;
    bool local_storage_write = false;
  } buffer_usage;
  uint32_t local_storage_size = 0;
  bool per_sample_shading = false;
  bool coverage_modified = false;
  bool yuv_output = false;
  bool writes_precise = false;  // A precise or invariant variable is given a value.
};

}  // namespace quor

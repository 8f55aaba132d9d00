// Gives the counters of a geometry shader their addresses. When every invocation emits the same, the counts go to the
// driver, each invocation computes its places from its own number, and the count pass is dropped. Otherwise the
// counters lie in two buffers, each with a vertex counter for every invocation and then as many index counters for each
// layer.

#include <algorithm>
#include <optional>

#include "compiler/shader/lir/dominance.h"
#include "compiler/shader/lir/loops.h"
#include "compiler/shader/lowering/resources.h"
#include "compiler/shader/passes/passes.h"

namespace quor {

using namespace lir;

namespace {

// An upper bound for layer numbers. constant_layer clamps to it and geom_static_output_addressing
// puts it in place of the LastLayer load, so the counting and the addressing agree on which
// counter a large layer falls into.
constexpr uint32_t kLastPossibleLayer = 255;
constexpr uint32_t kCounterBytes = 4;

// What one invocation emits. find_static_counts returns it only with both optionals set, and
// record_counts and geom_static_output_addressing dereference vertices on the strength of that.
struct StaticCounts {
  std::vector<uint32_t> indices = {0};  // Of each layer.
  std::optional<uint32_t> vertices;
  std::optional<uint32_t> primitives;
};

// Matches a load based on the builtin's symbol at any offset; the offset is operand 1, which
// reads_last_layer checks as well.
bool reads_uniform(const Node* node, BuiltinId uniform) {
  return node->op == CMPBE_OP_UNIFORM_LOAD && cmpbep_node_get_operand(node, 0)->op == CMPBE_OP_SYMBOL_BASE &&
         cmpbep_node_get_operand(node, 0)->payload.symbol->builtin == uniform;
}

bool reads_last_layer(const Node* node) {
  return reads_uniform(node, BuiltinId::NonRmuBuffer) &&
         cmpbep_const_is_int_splat(cmpbep_node_get_operand(node, 1), static_cast<int64_t>(DriverWord::LastLayer));
}

std::optional<uint32_t> constant_of(const Node* node) {
  return node->is_constant() ? std::optional<uint32_t>(cmpbep_const_get_lane_int(node)) : std::nullopt;
}

// The layer of an index counter's address.
std::optional<uint32_t> constant_layer(const Node* address) {
  // Yields a number only for a constant layer, bare or under a minimum with the LastLayer word.
  // That word is known only at draw time, so the minimum is looked through: umin(3, LastLayer)
  // gives 3, and a constant 300 gives 255.
  if (address->op != CMPBE_OP_GEOM_BUFFER_ELEMENT) return std::nullopt;
  const Node* layer = cmpbep_node_get_operand(address, 0);
  for (unsigned side = 0; side < 2 && layer->op == CMPBE_OP_UMIN; ++side) {
    if (reads_last_layer(cmpbep_node_get_operand(layer, side))) layer = cmpbep_node_get_operand(layer, 1 - side);
  }
  const std::optional<uint32_t> number = constant_of(layer);
  return number ? std::min(number, std::optional(kLastPossibleLayer)) : std::nullopt;
}

// Takes the amount from either form of counting: an atomic add carries it as its value, while a
// plain store writes load + amount. The load must have no other use, so that the running count
// goes nowhere but back into a counter.
std::optional<uint32_t> amount_added(const Node* value) {
  if (value->op != CMPBE_OP_IADD) return constant_of(value);
  const Node* before = cmpbep_node_get_operand(value, 0);
  return before->op == CMPBE_OP_LOAD && before->has_one_use() && constant_layer(cmpbep_node_get_operand(before, 0))
             ? constant_of(cmpbep_node_get_operand(value, 1))
             : std::nullopt;
}

std::optional<StaticCounts> find_static_counts(Function* count_pass) {
  const cmpbep_loop_forest loops = cmpbep_function_find_loops(count_pass);
  // The dominance test in the loop below relies on this.
  cmpbep_function_compute_dominators(count_pass);
  StaticCounts counts;
  for (const Node* write : cmpbep_function_node_array(count_pass)) {
    if (write->op != CMPBE_OP_STORE && write->op != CMPBE_OP_ATOMIC_ADD) continue;
    const Node* address = cmpbep_node_get_operand(write, 0);
    // A count that is no constant leaves the optional empty, which makes the final return give up
    // on static counts.
    if (address->op == CMPBE_OP_GEOM_BUFFER_HEADER) counts.vertices = constant_of(cmpbep_node_get_operand(write, 1));
    if (reads_uniform(address, BuiltinId::PrimitivesGenerated))
      counts.primitives = constant_of(cmpbep_node_get_operand(write, 1));
    if (address->op != CMPBE_OP_GEOM_BUFFER_ELEMENT) continue;

    const std::optional<uint32_t> layer = constant_layer(address);
    const std::optional<uint32_t> amount = amount_added(cmpbep_node_get_operand(write, 1));
    // A write counts only if it runs exactly once in each invocation. In a loop it could run
    // several times, and in a block that does not dominate the exit, such as one arm of a branch,
    // it could be skipped.
    if (!layer || !amount || cmpbep_block_in_loop(loops, write->block) ||
        !cmpbep_block_dominates(write->block, count_pass->exit))
      return std::nullopt;
    // Layers that are passed over get a zero. If the sole write adds 6 to layer 2, indices becomes
    // {0, 0, 6}.
    counts.indices.resize(std::max<size_t>(counts.indices.size(), *layer + 1));
    counts.indices[*layer] += *amount;
  }
  return counts.vertices && counts.primitives ? std::optional(counts) : std::nullopt;
}

// A SPIR-V module's driver has no counter of the primitives generated: it takes their number from the static counts
// alone. The count pass adds to the counter only so that those counts hold it.
void drop_primitive_counter(Context& context) {
  // A reference into the table of builtins, so that the assignment at the end clears the entry
  // itself.
  Symbol*& counter = context.module->builtin_uniforms.at(static_cast<size_t>(BuiltinId::PrimitivesGenerated));
  if (!counter) return;
  for (Function* function : context.module->functions) {
    for (Node* node : cmpbep_function_node_array(function)) {
      if (node->block && node->op == CMPBE_OP_ATOMIC_ADD &&
          reads_uniform(cmpbep_node_get_operand(node, 0), BuiltinId::PrimitivesGenerated))
        cmpbep_node_delete(node);
    }
    // Deleting the adds leaves the loads of the counter's address without a use. They refer to the
    // symbol, so they go before it is removed.
    cmpbep_function_remove_dead_nodes(function);
  }
  cmpbep_symbol_remove(context, counter);
  counter = nullptr;
}

uint32_t invocations_per_primitive(const Builder& b) {
  return std::max<uint64_t>(cmpbep_metadata_get_int(b.context().metadata(), key::kGeomInvocations), 1);
}

// Both lanes of the grid size times the invocations per primitive: a 10 by 5 grid with 4
// invocations gives 200.
Node* geom_total_invocations(const Builder& b) {
  Node* grid = cmpbep_internal_buffer_load(b, cmpbep_type_with_lanes(kI32, 2), DriverWord::GeometryGridSize);
  return b.int_op(CMPBE_OP_IMUL, b.imul(b.lane(grid, 0), b.lane(grid, 1)), invocations_per_primitive(b));
}

// Numbers the invocations row by row through the grid, with those of one primitive side by side.
// In a grid 10 wide, group (3, 2) is primitive 23; with 4 invocations, local id 1 gets 23 * 4 + 1
// = 93.
Node* geom_invocation_index(const Builder& b) {
  Node* group = cmpbep_node_new_ivec3_query(b, CMPBE_OP_WORKGROUP_ID, cmpbep_type_with_lanes(kI32, 2));
  Node* primitive = b.iadd(b.imul(b.lane(group, 1), cmpbep_internal_buffer_load(b, kI32, DriverWord::GeometryGridSize)),
                           b.lane(group, 0));
  if (invocations_per_primitive(b) == 1) return primitive;
  return b.iadd(b.int_op(CMPBE_OP_IMUL, primitive, invocations_per_primitive(b)),
                cmpbep_node_new_ivec3_query(b, CMPBE_OP_LOCAL_ID, kI32));
}

// The index is widened before the multiplication, so that the byte offset is computed in 64 bits.
Node* counter_address(const Builder& b, Node* base, Node* index) {
  return b.iadd(base, b.int_op(CMPBE_OP_IMUL, b.resize(index, Size::B64), kCounterBytes));
}

void geom_dynamic_output_addressing(Function* function) {
  for (Node* node : cmpbep_function_node_array(function)) {
    if (!node->block || (node->op != CMPBE_OP_GEOM_BUFFER_HEADER && node->op != CMPBE_OP_GEOM_BUFFER_ELEMENT)) continue;
    const Builder b = Builder::before(node);
    // The last operand of either address operation selects the buffer: zero for the starts,
    // anything else for the counts.
    const DriverWord buffer = cmpbep_const_is_zero(node->operands.back()) ? DriverWord::GeometryStartsBuffer
                                                                          : DriverWord::GeometryCountsBuffer;
    Node* index = geom_invocation_index(b);
    // The vertex counters fill the first `total` places, hence the 1 added to the layer. With 100
    // invocations, layer 1 of invocation 7 is at index 2 * 100 + 7 = 207, byte 828.
    if (node->op == CMPBE_OP_GEOM_BUFFER_ELEMENT)
      index = b.iadd(b.imul(b.int_op(CMPBE_OP_IADD, cmpbep_node_get_operand(node, 0), 1), geom_total_invocations(b)),
                     index);
    cmpbep_node_replace(node, counter_address(b, cmpbep_internal_buffer_load(b, kGlobalPointer, buffer), index));
  }
}

// Replaces the shared buffers by one local counter for each layer, set at the start of the
// function to the invocation's first index. The shader's own loads and stores then go on from
// there.
void geom_static_output_addressing(Function* function, const StaticCounts& counts) {
  const std::vector<Node*> nodes = cmpbep_function_node_array(function);
  const Builder start = Builder::at_start(function->entry);
  Node* counters = cmpbep_node_new_immediate(start, counts.indices.size() * kCounterBytes, kCounterBytes);
  Node* total = geom_total_invocations(start);
  Node* invocation = geom_invocation_index(start);
  uint32_t earlier = 0;
  // `earlier` is the number of indices that one invocation emits to all lower layers. The
  // increment adds the current layer's count before it steps on, and runs after a `continue` too.
  for (uint32_t layer = 0; layer < counts.indices.size(); earlier += counts.indices[layer++]) {
    if (counts.indices[layer] == 0) continue;
    // The indices lie layer by layer, and by invocation within a layer. For counts {6, 3}, 10
    // invocations and invocation 2, layer 0 starts at 2 * 6 = 12 and layer 1 at 10 * 6 + 2 * 3 =
    // 66.
    Node* first = start.iadd(start.int_op(CMPBE_OP_IMUL, total, earlier),
                             start.int_op(CMPBE_OP_IMUL, invocation, counts.indices[layer]));
    start.store(counter_address(start, counters, cmpbep_const_int(start, layer)), first, kCounterBytes);
  }

  for (Node* node : nodes) {
    if (!node->block) continue;
    const Builder b = Builder::before(node);
    if (node->op == CMPBE_OP_LOAD && cmpbep_node_get_operand(node, 0)->op == CMPBE_OP_GEOM_BUFFER_HEADER) {
      // The first vertex needs no counter in memory: with 4 vertices each, invocation 2 starts at
      // 8. The load itself is replaced, and a header address that this leaves unused goes with the
      // dead nodes.
      cmpbep_node_replace(node, b.int_op(CMPBE_OP_IMUL, invocation, *counts.vertices));
    } else if (reads_last_layer(node)) {
      cmpbep_node_replace(node, cmpbep_const_int(b, kLastPossibleLayer));
    } else if (node->op == CMPBE_OP_GEOM_BUFFER_ELEMENT) {
      cmpbep_node_replace(node, counter_address(b, counters, cmpbep_node_get_operand(node, 0)));
    }
  }
  cmpbep_function_remove_dead_nodes(function);
}

void record_counts(cmpbep_metadata& metadata, const StaticCounts& counts) {
  cmpbep_metadata_set_int(metadata, key::kGeometryInfoNofPrimitivesGenerated, counts.primitives.value_or(0));
  cmpbep_metadata_set_int(metadata, key::kGeometryInfoNofLayers, counts.indices.size());
  cmpbep_metadata_set_int(metadata, key::kGeometryInfoNofVertices, *counts.vertices);
  // One 32-bit count for each layer, zeros included, so the position in the blob is the layer
  // number.
  cmpbep_metadata_set_blob(metadata, key::kGeometryInfoIndexCounts, std::as_bytes(std::span(counts.indices)));
  cmpbep_metadata_set_bool(metadata, key::kGeometryInfoIsPresent);
}

}  // namespace

bool geometry_static_vertex_count(cmpbep_pass_context& pass) {
  ArenaVector<Function*>& functions = pass.context.module->functions;
  const auto count_pass = std::ranges::find_if(functions, [](const Function* function) {
    return cmpbep_metadata_get_bool(function->metadata, key::kGeometryCount);
  });
  // This must come before drop_primitive_counter, which deletes the add that the primitive count
  // is read from. Without that count the result would be empty.
  const std::optional<StaticCounts> counts =
      count_pass == functions.end() ? std::nullopt : find_static_counts(*count_pass);
  if (counts) {
    record_counts(pass.context.metadata(), *counts);
    // The counts are held by value and outlast the nodes they were read from. The erase
    // invalidates `count_pass`, which is not used again.
    cmpbep_function_free_nodes(*count_pass);
    functions.erase(count_pass);
  }
  if (pass.context.is_spirv()) drop_primitive_counter(pass.context);
  // Without static counts the count pass is still in the list, and its addresses are lowered here
  // like those of the other functions.
  for (Function* function : functions)
    counts ? geom_static_output_addressing(function, *counts) : geom_dynamic_output_addressing(function);
  return true;
}

}  // namespace quor

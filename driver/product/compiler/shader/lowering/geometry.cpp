// Tessellation and geometry shaders, which the GPU runs as compute jobs over rows of vertices in attribute storage.
#include "compiler/shader/lowering/geometry.h"

#include <array>
#include <string>
#include <vector>

#include "compiler/shader/lowering/resources.h"
#include "cutils/assert.h"

namespace quor {

using namespace lir;

namespace {

using OutputMode = cmpbe_chunk_MGEO_output_primitive_mode;

// The private state of an invocation.
enum Slot {
  kLock,  // A primitive is open, and has the layer and the id that were current at its first vertex.
  kLayer,
  kPrimitiveId,
  kIsCount,
  kVertexCount,
  kIndexCount,     // Unless each layer has its own, in memory.
  kStripVertices,  // These two count the primitives generated, for the query's counter or the static counts.
  kPrimitivesGenerated,
  kSlotCount,
};
constexpr std::string_view kSlotNames[kSlotCount] = {
    "alloca_Lock",
    "alloca_Layer",
    "alloca_PrimitiveID",
    "alloca_GeometryIsCount",
    "alloca_GeometryVertexAcc",
    "alloca_GeometryIndexAcc",
    "alloca_VerticesGenerated",
    "alloca_PrimitivesGenerated",
};

constexpr uint32_t kWordBytes = 4;
constexpr uint32_t kRestartIndex = 0xFFFFFFFF;

// A reference to each slot, or null for one that the shader does not have.
using cmpbep_geom_slots = std::array<Node*, kSlotCount>;

bool is_layered(const Context& context) {
  return cmpbep_metadata_get_bool(context.metadata(), key::kGeomLayeredRendering);
}

// Layered rendering counts indices in memory, per layer.
bool has_slot(const Context& context, Slot slot) { return slot != kIndexCount || !is_layered(context); }

void create_slot_symbols(Context& context) {
  for (unsigned slot = 0; slot < kSlotCount; ++slot) {
    if (!has_slot(context, static_cast<Slot>(slot))) continue;
    cmpbep_symbol_get_or_create(context, kSlotNames[slot], Space::Private, kWordBytes, kWordBytes);
  }
}

// Makes the references where `b` stands, so that every block that follows may use them.
cmpbep_geom_slots cmpbep_geom_create_allocas(const Builder& b) {
  cmpbep_geom_slots slots{};
  for (unsigned slot = 0; slot < kSlotCount; ++slot) {
    if (Symbol* symbol = cmpbep_symbol_find(b.context(), kSlotNames[slot], Space::Private))
      slots[slot] = cmpbe_build_symbol_ref(b, kPrivatePointer, symbol);
  }
  return slots;
}

Node* call_generated(const Builder& b, std::string_view name) {
  Function* callee = cmpbep_function_find(b.context(), name);
  QUOR_ASSERT(callee);
  return b.call(callee);
}

// A builder that knows the slots and the two buffers: the counts that the first pass writes, and the places at which
// the second starts.
class GeometryBuilder : public Builder {
 public:
  // Makes the references to the slots where `place` stands.
  explicit GeometryBuilder(const Builder& place) : Builder(place), slots_(cmpbep_geom_create_allocas(place)) {}
  // Goes on in a block that the one holding the references dominates.
  GeometryBuilder in(Block* block) const { return {Builder(block), slots_}; }

  OutputMode mode() const {
    return static_cast<OutputMode>(cmpbep_metadata_get_int(context().metadata(), key::kGeomOutPrimitiveMode));
  }
  bool emits_points() const { return mode() == OutputMode::Points; }
  bool is_layered() const { return quor::is_layered(context()); }

  Node* get(Slot slot) const {
    return load(slot == kLock || slot == kIsCount ? kBool32 : kI32, address(slot), kWordBytes);
  }
  void set(Slot slot, Node* value) const { store(address(slot), value, kWordBytes); }
  Node* increment(Slot slot) const { return cmpbep_geom_fetch_increment(address(slot)); }

  Node* header(bool of_counts) const {
    return node(CMPBE_OP_GEOM_BUFFER_HEADER, kGlobalPointer, {selector(of_counts)});
  }
  Node* layer_element(bool of_counts) const {
    return node(CMPBE_OP_GEOM_BUFFER_ELEMENT, kGlobalPointer, {get(kLayer), selector(of_counts)});
  }
  Node* next_index(bool is_count) const {
    return is_layered() ? cmpbep_geom_fetch_increment(layer_element(is_count)) : increment(kIndexCount);
  }
  void append_index(Node* index) const {
    Node* offset = int_op(CMPBE_OP_IMUL, resize(next_index(false), Size::B64), kWordBytes);
    store(iadd(cmpbep_internal_buffer_load(*this, kGlobalPointer, DriverWord::GeometryIndexBuffer), offset), index,
          kWordBytes);
  }

  // The shader's own variable, or null when it has none.
  Node* written(BuiltinId builtin) const {
    Symbol* variable = cmpbep_symbol_find(context(), builtin_name(builtin), Space::Private);
    return variable ? load(kI32, cmpbe_build_symbol_ref(*this, kPrivatePointer, variable), kWordBytes) : nullptr;
  }

  Node* call(std::string_view name) const { return call_generated(*this, name); }

 private:
  GeometryBuilder(const Builder& place, const cmpbep_geom_slots& slots) : Builder(place), slots_(slots) {}

  Node* address(Slot slot) const {
    QUOR_ASSERT(slots_[slot]);
    return slots_[slot];
  }
  Node* selector(bool of_counts) const {
    return cmpbep_const_bool_splat(*this, cmpbep_type_with_size_class(kBool32, Size::B64), of_counts);
  }
  Node* cmpbep_geom_fetch_increment(Node* counter) const {
    Node* value = load(kI32, counter, kWordBytes);
    store(counter, int_op(CMPBE_OP_IADD, value, 1), kWordBytes);
    return value;
  }

  cmpbep_geom_slots slots_;
};

// Makes a function without parameters from `body(builder)`, which may move the builder on to a later block.
template <typename Body>
void define(Context& context, const std::string& name, Body body) {
  GeometryBuilder b(Builder(cmpbe_block_create(cmpbe_function_create(context, {}, name, false, {}))));
  body(b);
  cmpbe_build_return(b);
}

template <typename Then, typename Else>
void if_else(GeometryBuilder& b, Node* condition, Then then_part, Else else_part) {
  const GeometryBuilder taken = b.in(b.new_block());
  const GeometryBuilder other = b.in(b.new_block());
  b.branch(condition, taken.block(), other.block());
  b = b.in(b.new_block());
  then_part(taken);
  else_part(other);
  taken.jump(b.block());
  other.jump(b.block());
}

void nothing(const GeometryBuilder&) {}

void capture(const GeometryBuilder& b) {
  if (Node* layer = b.written(BuiltinId::Layer)) {
    b.set(kLayer, b.op(CMPBE_OP_UMIN, layer, cmpbep_internal_buffer_load(b, kI32, DriverWord::LastLayer)));
  }
  if (Node* id = b.written(BuiltinId::PrimitiveIdOut)) b.set(kPrimitiveId, id);
  if (!b.emits_points()) b.set(kLock, cmpbep_const_bool_splat(b, kBool32, true));
}

void capture_layer(GeometryBuilder& b) { b.emits_points() ? capture(b) : if_else(b, b.get(kLock), nothing, capture); }

void release_layer(const GeometryBuilder& b) { b.set(kLock, cmpbep_const_bool_splat(b, kBool32, false)); }

void emit_vertex_count(const GeometryBuilder& b) {
  b.call("__capture_layer");
  b.increment(kVertexCount);
  b.next_index(true);
  b.increment(b.emits_points() ? kPrimitivesGenerated : kStripVertices);
}

void end_primitive_count(const GeometryBuilder& b) {
  if (b.emits_points()) return;
  b.next_index(true);
  b.call("__release_layer");
  Node* shared_vertices = cmpbep_const_int(b, b.mode() == OutputMode::LineStrip ? 1 : 2);
  Node* vertices = b.get(kStripVertices);
  Node* is_long_enough = b.compare(Condition::UnsignedGt, vertices, shared_vertices);
  Node* primitives = b.select(is_long_enough, b.isub(vertices, shared_vertices), cmpbep_const_int(b, 0));
  b.set(kPrimitivesGenerated, b.iadd(b.get(kPrimitivesGenerated), primitives));
  b.set(kStripVertices, cmpbep_const_int(b, 0));
}

void cmpbep_geom_store_vertex_builtin(const GeometryBuilder& b, BuiltinId builtin, Slot slot, Node* vertex) {
  if (!cmpbep_symbol_find(b.context(), builtin_name(builtin), Space::Private)) return;
  Symbol* output =
      cmpbep_symbol_get_or_create_builtin(b.context(), builtin_name(builtin), Space::Varying, builtin, kI32, true);
  b.node(CMPBE_OP_OUTPUT_STORE_INDEXED_S, kI32, {cmpbe_build_symbol_ref(b, output), vertex, b.get(slot)});
}

void emit_vertex_output(const GeometryBuilder& b) {
  b.call("__capture_layer");
  b.call("__global_to_attribute");
  Node* vertex = b.increment(kVertexCount);
  cmpbep_geom_store_vertex_builtin(b, BuiltinId::Layer, kLayer, vertex);
  cmpbep_geom_store_vertex_builtin(b, BuiltinId::PrimitiveIdOut, kPrimitiveId, vertex);
  b.append_index(vertex);
}

void end_primitive_output(const GeometryBuilder& b) {
  if (b.emits_points()) return;
  b.append_index(cmpbep_const_int(b, kRestartIndex));
  b.call("__release_layer");
}

auto calling(std::string name) {
  return [name](const GeometryBuilder& b) { b.call(name); };
}

// The end of the shader closes a primitive that is still open.
void cmpbep_geom_build_finalize_variant(Context& context, const std::string& name, const std::string& end_primitive) {
  define(context, name, [&](GeometryBuilder& b) {
    if (!b.emits_points()) if_else(b, b.get(kLock), calling(end_primitive), nothing);
  });
}

void cmpbep_geom_build_dispatch(Context& context, const std::string& name, const std::string& count,
                                const std::string& output) {
  define(context, name, [&](GeometryBuilder& b) { if_else(b, b.get(kIsCount), calling(count), calling(output)); });
}

void build_prologue(const GeometryBuilder& b, bool is_count) {
  release_layer(b);
  for (Slot slot : {kLayer, kPrimitiveId, kStripVertices, kPrimitivesGenerated}) b.set(slot, cmpbep_const_int(b, 0));
  b.set(kIsCount, cmpbep_const_bool_splat(b, kBool32, is_count));
  b.set(kVertexCount, is_count ? cmpbep_const_int(b, 0) : b.load(kI32, b.header(false), kWordBytes));
  if (!b.is_layered())
    b.set(kIndexCount, is_count ? cmpbep_const_int(b, 0) : b.load(kI32, b.layer_element(false), kWordBytes));
}

void write_counts(const GeometryBuilder& b) {
  Node* vertices = b.get(kVertexCount);
  b.store(b.header(true), vertices, kWordBytes);
  Node* counter = cmpbep_builtin_uniform_load(b, BuiltinId::PrimitivesGenerated, nullptr, kGlobalPointer);
  b.node(CMPBE_OP_ATOMIC_ADD, kI32, {counter, b.get(kPrimitivesGenerated)});
  if (b.is_layered()) return;
  Node* indices = b.get(kIndexCount);
  b.store(b.layer_element(true), indices, kWordBytes);
}

}  // namespace

void cmpbep_geom_lower(Context& context) {
  create_slot_symbols(context);
  define(context, "__release_layer", release_layer);
  define(context, "__capture_layer", capture_layer);
  define(context, "__emit_vertex_count", emit_vertex_count);
  define(context, "__end_primitive_count", end_primitive_count);
  cmpbep_geom_build_finalize_variant(context, "__finalize_count", "__end_primitive_count");
  define(context, "__emit_vertex_output", emit_vertex_output);
  define(context, "__end_primitive_output", end_primitive_output);
  cmpbep_geom_build_finalize_variant(context, "__finalize_output", "__end_primitive_output");
  cmpbep_geom_build_dispatch(context, "__emit_vertex_dispatch", "__emit_vertex_count", "__emit_vertex_output");
  cmpbep_geom_build_dispatch(context, "__end_primitive_dispatch", "__end_primitive_count", "__end_primitive_output");
  cmpbep_geom_build_dispatch(context, "__finalize_dispatch", "__finalize_count", "__finalize_output");
}

Node* cmpbep_geom_call_emit_vertex(const Builder& b) { return call_generated(b, "__emit_vertex_dispatch"); }
Node* cmpbep_geom_call_end_primitive(const Builder& b) { return call_generated(b, "__end_primitive_dispatch"); }
Node* cmpbep_geom_load_vertex_count(const Builder& b) { return GeometryBuilder(b).get(kVertexCount); }

void cmpbep_geom_build_finalize(Function* entry, bool is_count) {
  if (is_count) cmpbep_metadata_set_bool(entry->metadata, key::kGeometryCount);
  // The entry block has no predecessors, so its start runs once.
  build_prologue(GeometryBuilder(Builder::at_start(entry->entry)), is_count);
  const GeometryBuilder epilogue(Builder(entry->exit));
  epilogue.call("__finalize_dispatch");
  if (is_count) write_counts(epilogue);
}

}  // namespace quor

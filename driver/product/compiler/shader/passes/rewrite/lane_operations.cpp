// Swizzles and combines are rebuilt from where their lanes really come from.

#include <algorithm>

#include "compiler/shader/lir/equivalence.h"
#include "compiler/shader/lir/lanes.h"
#include "compiler/shader/passes/rewrite/rewriter.h"

namespace quor::lir {

namespace {

// Once swizzles are legalised, a rewrite may make only those that the GPU can carry out.
bool may_build_swizzle(const Rewrite& r, const Lanes& lanes, Type type, unsigned source_lanes) {
  return !cmpbep_context_stage_flag_test(r.node->context(), Stage::AfterLegalizeSwizzle) ||
         cmpbep_swizzle_is_pairable(lanes, type, source_lanes);
}

// The conversion (or bitcast) made again, of `value`, with as many lanes as `value` has:
//
//   convert(v.xyzw).x  =>  convert(v.x)
Node* cmpbep_reapply_conversion(const Builder& b, Node* value, Node* conversion) {
  if (!conversion || cmpbep_node_get_operand(conversion, 0) == value) return conversion ? conversion : value;
  const Type type = cmpbep_type_with_lanes(conversion->type, value->type.lanes);
  return value->type == type ? value : b.node(conversion->op, type, {value}, conversion->payload);
}

bool is_read(Opcode op) {
  switch (family_of(op)) {
    case CMPBE_OP_IMAGE_LOAD_F:
    case CMPBE_OP_VARYING_LOAD_F:
    case CMPBE_OP_INPUT_LOAD_F:
    case CMPBE_OP_UNIFORM_LOAD:
    case CMPBE_OP_LOAD: return true;
    default: return false;
  }
}

// Whether two nodes are built alike from the same leaves, so that they give the same value: sums of the same terms,
// the same symbol, equal constants, and reads of the same place that are free to move. Two reads may differ in their
// lane count, and then agree in the lanes that both have.
bool cmpbep_node_same_value(const Node* a, const Node* b) {
  if (a == b) return true;
  if (a->op != b->op) return false;
  switch (a->op) {
    case CMPBE_OP_IADD:
      return cmpbep_node_same_value(cmpbep_node_get_operand(a, 0), cmpbep_node_get_operand(b, 0)) &&
             cmpbep_node_same_value(cmpbep_node_get_operand(a, 1), cmpbep_node_get_operand(b, 1));
    case CMPBE_OP_SYMBOL_REF:
    case CMPBE_OP_SYMBOL_BASE:
    case CMPBE_OP_SYMBOL_OFFSET: return a->payload.symbol == b->payload.symbol;
    case CMPBE_OP_CONSTANT: return cmpbep_const_lanes_equal(a, b);
    default: break;
  }
  if (!is_read(a->op) || a->pinned || b->pinned ||
      cmpbep_node_get_operand(a, 0)->type.space != cmpbep_node_get_operand(b, 0)->type.space)
    return false;
  if (a->operands.size() > 1) {
    return cmpbep_node_same_value(cmpbep_node_get_operand(a, 0), cmpbep_node_get_operand(b, 0)) &&
           cmpbep_node_same_value(cmpbep_node_get_operand(a, 1), cmpbep_node_get_operand(b, 1));
  }
  // Beneath the reads, which may differ in their lane count, each step to the leaves must be the same operation: a
  // swizzle of other lanes, a conversion to another type or a read that keeps its place gives another address.
  a = cmpbep_node_get_operand(a, 0);
  b = cmpbep_node_get_operand(b, 0);
  while (a != b && a->operands.size() == 1 && cmpbep_node_same_operation(a, b)) {
    a = cmpbep_node_get_operand(a, 0);
    b = cmpbep_node_get_operand(b, 0);
  }
  return cmpbep_node_same_value(a, b);
}

// The lanes of a result that come from one node, or from constants.
struct Source {
  Node* node;        // Null for the constants.
  Node* conversion;  // What is applied to those lanes, if anything.
  Lanes lanes;       // Of the node, for the result's lanes that it supplies.
};

// The origins of all lanes of a swizzle or combine.
class LaneOrigins {
 public:
  explicit LaneOrigins(const Rewrite& r) : r_(r) {
    for (unsigned i = 0; i < r.type.lanes; ++i) origins_[i] = cmpbep_node_trace_lane(r.node, i);
    for (unsigned i = 0; i < r.type.lanes; ++i) {
      if (origins_[i].node) add(i);
    }
  }

  size_t source_count() const { return sources_.size(); }

  // Whether the swizzles that place the sources' lanes may be built.
  bool may_place_sources() const {
    return std::ranges::all_of(sources_, [&](const Source& source) {
      if (!source.node) return true;
      const Type type = cmpbep_type_with_lanes(source.node->type, r_.type.lanes);
      return (type == source.node->type && cmpbep_lanes_is_identity(source.lanes)) ||
             may_build_swizzle(r_, source.lanes, type, source.node->type.lanes);
    });
  }

  // Whether a lane comes from a vector that, with as many lanes as the result where it has fewer, is wider than 128
  // bits: the rebuilt operands would swizzle it.
  bool reads_wide_vector() const {
    return std::ranges::any_of(sources_, [&](const Source& source) {
      return source.node && cmpbep_lanes_wider_than_128_bits(
                                source.node->type, std::max<unsigned>(source.node->type.lanes, r_.type.lanes));
    });
  }

  Node* rebuild() const {
    if (sources_.empty()) return cmpbep_node_new0(r_.b, CMPBE_OP_UNDEFINED, r_.type);
    std::vector<Node*> operands;
    for (const Source& source : sources_) operands.push_back(cmpbep_combine_operand_build(source));
    return operands.size() == 1 ? operands[0] : cmpbep_node_new_combine(r_.as_is(), r_.type, selectors_, operands);
  }

 private:
  // What lane `i` is before its conversion; nothing when it is not converted.
  cmpbep_lane_source unconverted(unsigned i) const {
    const auto [node, lane] = origins_[i];
    return node && cmpbep_opcode_is_conversion(node->op)
               ? cmpbep_node_trace_lane(cmpbep_node_get_operand(node, 0), lane)
               : cmpbep_lane_source{};
  }

  // Separate conversions of lanes of one vector are better made as one.
  bool shares_conversion(unsigned i) const {
    for (unsigned j = 0; unconverted(i).node && j < r_.type.lanes; ++j) {
      if (origins_[j].node != origins_[i].node && unconverted(j).node == unconverted(i).node &&
          cmpbep_node_same_conversion(origins_[i].node, origins_[j].node))
        return true;
    }
    return false;
  }

  // The lane of a known source that gives lane `origin` of `node`, if any. Another node whose lane is equivalent to
  // the first lane that the source gives, or a read of the same place, counts as that source; a read with more lanes
  // takes its place.
  static std::optional<unsigned> accepted_lane(Source& known, Node* node, cmpbep_lane_source origin, Node* conversion) {
    constexpr unsigned kEquivalenceDepth = 5;
    if (!cmpbep_node_same_conversion(known.conversion, conversion)) return std::nullopt;
    if (known.node == node) return origin.lane;
    if (!node || !known.node) return std::nullopt;
    const uint8_t first = cmpbep_lanes_first_defined(known.lanes);
    if (cmpbep_node_lanes_equivalent(origin, {known.node, first}, kEquivalenceDepth)) return first;
    if (!cmpbep_opcode_accesses_memory(node->op) || !cmpbep_node_same_value(node, known.node)) return std::nullopt;
    if (origin.lane >= known.node->type.lanes) {
      known.node = node;
      known.conversion = conversion;
    }
    return origin.lane;
  }

  void add(unsigned i) {
    Node* conversion = shares_conversion(i) ? origins_[i].node : nullptr;
    const cmpbep_lane_source origin = conversion ? unconverted(i) : origins_[i];
    Node* node = origin.node->is_constant() && !conversion ? nullptr : origin.node;
    for (size_t index = 0; index < sources_.size(); ++index) {
      if (const std::optional<unsigned> lane = accepted_lane(sources_[index], node, origin, conversion)) {
        sources_[index].lanes[i] = *lane;
        selectors_[i] = index;
        return;
      }
    }
    sources_.push_back({node, conversion, {}});
    sources_.back().lanes[i] = origin.lane;
    selectors_[i] = sources_.size() - 1;
  }

  Node* cmpbep_combine_operand_build(const Source& source) const {
    if (!source.node) {
      // The other lanes repeat the first, so that a splat is still seen as one.
      const unsigned first = std::countr_zero(cmpbep_lanes_defined_mask(source.lanes));
      return cmpbep_const_from_lanes(r_.b, r_.type, [&](unsigned i) {
        const cmpbep_lane_source& origin = origins_[source.lanes.defined(i) ? i : first];
        return cmpbep_const_get_lane_int(origin.node, origin.lane);
      });
    }
    const Type type = cmpbep_type_with_lanes(source.node->type, r_.type.lanes);
    Node* placed = type == source.node->type && cmpbep_lanes_is_identity(source.lanes)
                       ? source.node
                       : cmpbep_node_new_swizzle(r_.as_is(), type, source.lanes, source.node);
    return cmpbep_reapply_conversion(r_.as_is(), placed, source.conversion);
  }

  const Rewrite& r_;
  cmpbep_lane_source origins_[kMaxLanes];
  std::vector<Source> sources_;
  Lanes selectors_;
};

bool is_lane_operation(const Node* node) { return info(node->op).payload == PayloadKind::Lanes; }

// A boolean lane is all ones or all zeros, so the bits of a wide lane already are as many narrow lanes of its value:
//
//   bool_narrow(w: bool32).xxxx: bool8x4   =>   bitcast(w)
Node* spread_boolean(const Rewrite& r, Node* wide) {
  if (cmpbep_type_size_bytes(r.type) != cmpbep_type_size_bytes(wide->type)) return nullptr;
  const unsigned spread = wide->type.lane_bytes() / r.type.lane_bytes();
  const Lanes& lanes = r.node->payload.lanes;
  for (unsigned i = 0; i < r.type.lanes; ++i) {
    if (lanes[i] != i / spread) return nullptr;
  }
  return r.b.bitcast(r.type, wide);
}

// A swizzle of a combine that reads one source is that source's lanes, swizzled:
//
//   combine(a.x, b.y).yy   =>   b.yy
Node* cmpbep_swizzle_of_combine(const Rewrite& r) {
  const LaneOrigins origins(r);
  return origins.source_count() <= 1 && !origins.reads_wide_vector() && origins.may_place_sources() ? origins.rebuild()
                                                                                                    : nullptr;
}

// s(t(x))  =>  st(x), a swizzle of what the inner one reads.
Node* cmpbep_swizzle_compose(const Rewrite& r, const Node* inner) {
  const Lanes lanes = cmpbep_lanes_compose(r.node->payload.lanes, inner->payload.lanes);
  Node* source = cmpbep_node_get_operand(inner, 0);
  if (!may_build_swizzle(r, lanes, r.type, source->type.lanes)) return nullptr;
  return cmpbep_node_new_swizzle(r.b, r.type, lanes, source);
}

}  // namespace

Node* cmpbep_rewrite_swizzle(const Rewrite& r) {
  Node* x = r.x();
  const Lanes& lanes = r.node->payload.lanes;
  if (cmpbep_lanes_all_undefined(lanes)) return cmpbep_node_new0(r.b, CMPBE_OP_UNDEFINED, r.type);
  if (x->type == r.type && cmpbep_lanes_is_identity(lanes)) return x;
  if (x->op == CMPBE_OP_SWIZZLE) return cmpbep_swizzle_compose(r, x);
  if (x->op == CMPBE_OP_COMBINE) return cmpbep_swizzle_of_combine(r);
  if (x->op == CMPBE_OP_BNARROW) {
    if (Node* bits = spread_boolean(r, cmpbep_node_get_operand(x, 0))) return bits;
  }
  const bool keeps_lanes = cmpbep_opcode_is_conversion(x->op) ||
                           (x->op == CMPBE_OP_BITCAST && cmpbep_node_get_operand(x, 0)->type.lanes == x->type.lanes);
  if (!keeps_lanes || !is_lane_operation(cmpbep_node_get_operand(x, 0)) || r.type.lanes >= x->type.lanes)
    return nullptr;
  Node* source = cmpbep_node_get_operand(x, 0);
  if (cmpbep_lanes_wider_than_128_bits(source->type, r.type.lanes)) return nullptr;
  if (source->op == CMPBE_OP_COMBINE && r.type.lanes > 1) return nullptr;
  const Type moved = cmpbep_type_with_lanes(source->type, r.type.lanes);
  if (!may_build_swizzle(r, lanes, moved, source->type.lanes)) return nullptr;
  return cmpbep_reapply_conversion(r.b, cmpbep_node_new_swizzle(r.b, moved, lanes, source), x);
}

Node* cmpbep_rewrite_combine(const Rewrite& r) {
  const LaneOrigins origins(r);
  const auto is_nested = [](Node* operand) { return through_swizzle(operand)->op == CMPBE_OP_COMBINE; };
  const bool improves = origins.source_count() <= 1 || origins.source_count() < r.node->operands.size() ||
                        std::ranges::any_of(r.node->operands, is_nested);
  return improves && !origins.reads_wide_vector() ? origins.rebuild() : nullptr;
}

Node* cmpbep_rewrite_extract(const Rewrite& r) {
  Node* vector = r.x();
  if (r.y()->is_constant())
    return r.b.lane(vector, cmpbep_const_get_lane_int(r.y()) % std::bit_ceil(vector->type.lanes) % vector->type.lanes);
  if (const std::optional<uint64_t> bits = cmpbep_const_get_splat(vector))
    return cmpbep_const_splat(r.b, r.type, *bits);
  Node* bytes = under(CMPBE_OP_ZEXT, vector);
  if (!bytes || bytes->type != cmpbep_type_with_lanes(kI8, 4)) return nullptr;
  return r.b.resize(r.b.node(CMPBE_OP_EXTRACT, kI8, {bytes, r.b.resize(r.y(), Size::B8)}), r.type.size);
}

Node* cmpbep_rewrite_insert(const Rewrite& r) {
  if (!r.x()->is_constant()) return nullptr;
  Node* vector = cmpbep_node_get_operand(r.node, 2);
  const uint64_t lane = cmpbep_const_get_lane_int(r.x());
  if (lane >= r.type.lanes) return vector;
  Lanes sources = cmpbep_lanes_splat(0, r.type.lanes);
  sources[lane] = 1;
  return cmpbep_node_new_combine(r.b, r.type, sources,
                                 {vector, cmpbep_node_new_splat_lane(r.b, r.y(), 0, r.type.lanes)});
}

}  // namespace quor::lir

// Lane selection and the matrix products. Products round toward zero and results lose their subnormals as the
// float controls of the result's width say.

#include "compiler/shader/spirv/composites.h"

namespace quor {

using namespace lir;

namespace {

Node* multiply(const Builder& b, Node* x, Node* y, spirv_float_mode mode) {
  Node* product = b.node(mode.round_to_zero ? CMPBE_OP_FMUL_RTZ : CMPBE_OP_FMUL, x->type, {x, y});
  return mode.flush_denormals ? cmpbep_spirv_flush(b, product) : product;
}

Node* add(const Builder& b, Node* x, Node* y, spirv_float_mode mode) {
  Node* sum = b.node(mode.round_to_zero ? CMPBE_OP_FADD_RTZ : CMPBE_OP_FADD, x->type, {x, y});
  return mode.flush_denormals ? cmpbep_spirv_flush(b, sum) : sum;
}

Node* flushed(const Builder& b, Node* value, spirv_float_mode mode) {
  return mode.flush_denormals ? cmpbep_spirv_flush(b, value) : value;
}

Node* splat(const Builder& b, Node* value, unsigned lane, unsigned lanes) {
  return cmpbep_node_new_splat_lane(b, value, lane, lanes);
}

// Operand i of a combine gives lane i.
Node* gather(const Builder& b, Type type, std::span<Node* const> parts) {
  Lanes lanes;
  for (unsigned i = 0; i < parts.size(); ++i) lanes[i] = i;
  std::vector<Node*> placed;
  for (unsigned i = 0; i < parts.size(); ++i) {
    Lanes at;
    at[i] = 0;
    placed.push_back(cmpbep_node_new_swizzle(b, type, at, parts[i]));
  }
  return cmpbep_node_new_combine(b, type, lanes, placed);
}

}  // namespace

Node* cmpbep_spirv_shuffle_select(const Builder& b, Node* node, unsigned lanes, std::span<const uint32_t> components,
                                  uint32_t base) {
  Lanes selectors;
  const uint32_t count = node->type.lanes;
  for (unsigned i = 0; i < components.size() && i < kMaxLanes; ++i) {
    const uint32_t component = components[i];
    if (component != kSpirvUndefinedComponent && component >= base && component - base < count)
      selectors[i] = component - base;
  }
  return cmpbep_node_new_swizzle(b, cmpbep_type_with_lanes(node->type, lanes), selectors, node);
}

Node* cmpbep_spirv_vector_shuffle(const Builder& b, Type type, Node* first, Node* second,
                                  std::span<const uint32_t> components) {
  const uint32_t first_lanes = first->type.lanes;
  const bool has_undefined = std::ranges::find(components, kSpirvUndefinedComponent) != components.end();
  if (first == second && !has_undefined) {
    Lanes selectors;
    for (unsigned i = 0; i < components.size(); ++i) selectors[i] = components[i] % first_lanes;
    return cmpbep_node_new_swizzle(b, type, selectors, first);
  }
  std::vector<Node*> operands = {cmpbep_spirv_shuffle_select(b, first, type.lanes, components, 0),
                                 cmpbep_spirv_shuffle_select(b, second, type.lanes, components, first_lanes)};
  Lanes selectors;
  for (unsigned i = 0; i < components.size(); ++i) {
    if (components[i] != kSpirvUndefinedComponent) {
      selectors[i] = components[i] < first_lanes ? 0 : 1;
      continue;
    }
    if (operands.size() == 2) operands.push_back(cmpbep_node_new0(b, CMPBE_OP_UNDEFINED, type));
    selectors[i] = 2;
  }
  return cmpbep_node_new_combine(b, type, selectors, operands);
}

Node* cmpbep_spirv_vector_construct(const Builder& b, Type type, std::span<Node* const> parts) {
  std::vector<Node*> placed;
  Lanes selectors;
  unsigned position = 0;
  for (Node* part : parts) {
    Lanes at;
    for (unsigned lane = 0; lane < part->type.lanes && position + lane < type.lanes; ++lane) {
      at[position + lane] = lane;
      selectors[position + lane] = placed.size();
    }
    placed.push_back(cmpbep_node_new_swizzle(b, type, at, part));
    position += part->type.lanes;
  }
  return cmpbep_node_new_combine(b, type, selectors, placed);
}

Node* cmpbep_spirv_vector_insert(const Builder& b, Node* vector, Node* object, uint32_t lane) {
  const Type type = vector->type;
  Lanes at;
  Lanes selectors;
  for (unsigned i = 0; i < type.lanes; ++i) selectors[i] = i == lane;
  at[lane] = 0;
  return cmpbep_node_new_combine(b, type, selectors, {vector, cmpbep_node_new_swizzle(b, type, at, object)});
}

spirv_columns cmpbep_spirv_transpose(const Builder& b, std::span<Node* const> columns) {
  const unsigned rows = columns[0]->type.lanes;
  const Type row_type = cmpbep_type_with_lanes(columns[0]->type, columns.size());
  spirv_columns result;
  for (unsigned row = 0; row < rows; ++row) {
    std::vector<Node*> parts;
    for (Node* column : columns) parts.push_back(b.lane(column, row));
    result.push_back(gather(b, row_type, parts));
  }
  return result;
}

spirv_columns cmpbep_spirv_matrix_times_scalar(const Builder& b, std::span<Node* const> columns, Node* scalar,
                                               spirv_float_mode mode) {
  spirv_columns result;
  for (Node* column : columns) result.push_back(multiply(b, column, b.resize_lanes(scalar, column->type.lanes), mode));
  return result;
}

spirv_columns cmpbep_spirv_matrix_times_columns(const Builder& b, std::span<Node* const> left,
                                                std::span<Node* const> right, spirv_float_mode mode) {
  spirv_columns result;
  for (Node* column : right) {
    Node* sum = nullptr;
    for (unsigned j = 0; j < left.size(); ++j) {
      Node* term = multiply(b, left[j], splat(b, column, j, left[j]->type.lanes), mode);
      sum = sum ? add(b, sum, term, mode) : term;
    }
    result.push_back(sum);
  }
  return result;
}

Node* cmpbep_spirv_vector_times_matrix(const Builder& b, Node* vector, std::span<Node* const> columns,
                                       spirv_float_mode mode) {
  vector = flushed(b, vector, mode);
  std::vector<Node*> dots;
  const Type lane_type = cmpbep_type_with_lanes(vector->type, 1);
  for (Node* column : columns) {
    Node* dot =
        b.node(mode.round_to_zero ? CMPBE_OP_FDOT_RTZ : CMPBE_OP_FDOT, lane_type, {vector, flushed(b, column, mode)});
    dots.push_back(flushed(b, dot, mode));
  }
  if (dots.size() == 1) return dots[0];
  return gather(b, cmpbep_type_with_lanes(vector->type, dots.size()), dots);
}

spirv_columns cmpbep_spirv_outer_product(const Builder& b, Node* x, Node* y, spirv_float_mode mode) {
  spirv_columns result;
  for (unsigned j = 0; j < y->type.lanes; ++j) result.push_back(multiply(b, x, splat(b, y, j, x->type.lanes), mode));
  return result;
}

Node* cmpbep_spirv_vector_times_scalar(const Builder& b, Node* x, Node* y, spirv_float_mode mode) {
  Node* vector = x->type.lanes >= y->type.lanes ? x : y;
  Node* scalar = flushed(b, b.resize_lanes(vector == x ? y : x, vector->type.lanes), mode);
  return multiply(b, vector, scalar, mode);
}

}  // namespace quor

// Determinants and inverses.

#include <vector>

#include "compiler/shader/lowering/builtin_functions.h"

namespace quor {

using namespace lir;

namespace {

Node* sum_of_lanes(const Builder& b, Node* vector) { return b.dot(vector, cmpbep_const_float(b, vector->type, 1)); }

Node* determinant_4x4(const Builder& b, Nodes c) {
  constexpr Lanes kPairs{1, 0, 3, 2};
  constexpr Lanes kReversed{3, 2, 1, 0};
  constexpr Lanes kHalves{2, 3, 0, 1};
  const auto shuffle = [&](Node* column, const Lanes& order) {
    return cmpbe_build_swizzle(b, column->type, order, column);
  };
  // The 2x2 minors of the first two columns, times the complementary ones of the last two.
  const auto term = [&](const Lanes& upper_order, const Lanes& left_order, const Lanes& right_order) {
    Node* upper = b.fmul(c[0], shuffle(c[1], upper_order));
    Node* lower = b.fmul(shuffle(c[2], left_order), shuffle(c[3], right_order));
    return b.fsub(b.fmul(upper, lower), b.fmul(upper, shuffle(lower, upper_order)));
  };
  Node* sum = b.fadd(term(kPairs, kHalves, kReversed), term(kReversed, kPairs, kHalves));
  return sum_of_lanes(b, b.fadd(sum, term(kHalves, kReversed, kPairs)));
}

// The determinant of the matrix without one column and one row, with the sign of that place.
Node* cofactor(const Builder& b, const std::vector<std::vector<Node*>>& elements, unsigned column, unsigned row) {
  const size_t size = elements.size();
  const auto at = [&](unsigned i, unsigned j) { return elements[i + (i >= column)][j + (j >= row)]; };
  Node* positive = nullptr;
  Node* negative = nullptr;
  if (size == 2) return (column + row) % 2 ? b.fneg(at(0, 0)) : at(0, 0);
  if (size == 3) {
    positive = b.fmul(at(0, 0), at(1, 1));
    negative = b.fmul(at(0, 1), at(1, 0));
  } else {
    // The rule of Sarrus.
    for (unsigned j = 0; j < 3; ++j) {
      Node* down = b.fmul(b.fmul(at(0, j), at(1, (j + 1) % 3)), at(2, (j + 2) % 3));
      Node* up = b.fmul(b.fmul(at(0, j), at(1, (j + 2) % 3)), at(2, (j + 1) % 3));
      positive = positive ? b.fadd(positive, down) : down;
      negative = negative ? b.fadd(negative, up) : up;
    }
  }
  return (column + row) % 2 ? b.fsub(negative, positive) : b.fsub(positive, negative);
}

}  // namespace

Node* cmpbep_matrix_determinant(const Builder& b, Nodes c) {
  if (c.size() == 4) return determinant_4x4(b, c);
  if (c.size() == 2) {
    Node* products = b.fmul(c[0], cmpbe_build_swizzle(b, c[1], {1, 0}));
    return b.fsub(b.lane(products, 0), b.lane(products, 1));
  }
  Node* down = b.fmul(b.fmul(c[0], cmpbe_build_swizzle(b, c[1], {1, 2, 0})), cmpbe_build_swizzle(b, c[2], {2, 0, 1}));
  Node* up = b.fmul(b.fmul(c[0], cmpbe_build_swizzle(b, c[1], {2, 0, 1})), cmpbe_build_swizzle(b, c[2], {1, 2, 0}));
  return sum_of_lanes(b, b.fsub(down, up));
}

// A 4x4 inverse sums products of three elements twice over, and 16 bits would lose to cancellation what its result
// holds: it is worked out in 32 bits, and only the result takes the matrix's width. The smaller ones need that for the
// determinant alone.
void cmpbep_matrix_inverse(const Builder& b, Nodes columns, std::span<Node*> inverse) {
  const unsigned size = columns.size();
  const Size width = columns[0]->type.size;
  std::vector<Node*> wide;
  if (size == 4) {
    for (Node* column : columns) wide.push_back(b.resize(column, std::max(width, Size::B32)));
    columns = wide;
  }
  std::vector<std::vector<Node*>> elements(size);
  for (unsigned i = 0; i < size; ++i) {
    for (unsigned j = 0; j < size; ++j) elements[i].push_back(b.lane(columns[i], j));
  }
  std::vector<std::vector<Node*>> adjugate(size);
  for (unsigned i = 0; i < size; ++i) {
    for (unsigned j = 0; j < size; ++j) adjugate[i].push_back(cofactor(b, elements, j, i));
  }

  Node* determinant;
  if (size == 4) {
    determinant = b.fmul(elements[0][0], adjugate[0][0]);
    for (unsigned j = 1; j < size; ++j) determinant = b.fadd(determinant, b.fmul(elements[0][j], adjugate[j][0]));
  } else {
    for (Node* column : columns) wide.push_back(b.resize(column, std::max(width, Size::B32)));
    determinant = b.resize(cmpbep_matrix_determinant(b, wide), width);
  }
  Node* scale = b.resize_lanes(b.op(CMPBE_OP_FRCP, determinant), size);
  for (unsigned i = 0; i < size; ++i) inverse[i] = b.resize(b.fmul(b.vector(adjugate[i]), scale), width);
}

}  // namespace quor

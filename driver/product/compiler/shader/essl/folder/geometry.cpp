// The geometric and matrix functions. They work in double precision, but take square roots as the GPU does.

#include <limits>

#include "compiler/shader/essl/folder/folder.h"
#include "gpu/arith/lookup_unit.h"

namespace quor::essl {
namespace {

// A vector is a matrix of one column.
struct Matrix {
  unsigned columns = 1;
  unsigned rows = 1;
  // Indexed by column first, then row. Elements that nobody sets stay zero.
  double at[kMaxVectorSize][kMaxVectorSize] = {};

  double operator[](unsigned row) const { return at[0][row]; }
};

template <typename Element>
Matrix generate(unsigned columns, unsigned rows, Element element) {
  Matrix result = {columns, rows};
  for (unsigned column = 0; column < columns; ++column) {
    for (unsigned row = 0; row < rows; ++row) result.at[column][row] = element(column, row);
  }
  return result;
}

template <typename Component>
Matrix vector(unsigned size, Component component) {
  return generate(1, size, [&](unsigned, unsigned row) { return component(row); });
}

// The innermost type gives the length of a column, and the number of values then gives the
// columns: six values in columns of two make three columns, and values[4] lands in column 2, row
// 0.
Matrix read(const essl_node& constant) {
  unsigned rows = constant.type->_essl_type_get_innermost().vector_size;
  return generate(constant.values.size() / rows, rows,
                  [&](unsigned column, unsigned row) { return constant.values[column * rows + row].as_double(); });
}

// Reads just the first column of each operand. _essl_fold_determinant relies on this when it
// passes a whole matrix as `a`.
double dot(const Matrix& a, const Matrix& b, double sum = 0) {
  for (unsigned row = 0; row < a.rows; ++row) sum += a[row] * b[row];
  return sum;
}

// The argument is narrowed to a float before the lookup, so the root has single precision even
// though the sums around it are doubles.
double square_root(double value) {
  return from_float_bits(
      (*gpu::cmpbep_lut_eval(gpu::LutFunction::Sqrt, gpu::cmpbep_f32_from_bits(float_bits(value))))[0]);
}

Matrix transpose(const Matrix& m) {
  return generate(m.rows, m.columns, [&](unsigned column, unsigned row) { return m.at[row][column]; });
}

Matrix product(const Matrix& a, const Matrix& b) {
  return generate(b.columns, a.rows, [&](unsigned column, unsigned row) {
    // Starts from the first product instead of zero, because adding -0 to +0 would lose the sign
    // of a negative zero.
    double sum = a.at[0][row] * b.at[column][0];
    for (unsigned inner = 1; inner < a.columns; ++inner) sum += a.at[inner][row] * b.at[column][inner];
    return sum;
  });
}

double _essl_fold_determinant(const Matrix& m);

double cofactor(const Matrix& m, unsigned without_column, unsigned without_row) {
  Matrix minor = generate(m.columns - 1, m.rows - 1, [&](unsigned column, unsigned row) {
    // Steps over the column and row left out: without column 1 of three, the minor's columns 0 and
    // 1 read columns 0 and 2.
    return m.at[column + (column >= without_column)][row + (row >= without_row)];
  });
  return (without_column + without_row) % 2 ? -_essl_fold_determinant(minor) : _essl_fold_determinant(minor);
}

// Expands along the first column, recursing through cofactor down to a single element. For the
// columns (1, 2) and (3, 4) the cofactors are 4 and -3, which gives 1 * 4 + 2 * -3 = -2.
double _essl_fold_determinant(const Matrix& m) {
  if (m.rows == 1) return m[0];
  return dot(m, vector(m.rows, [&](unsigned row) { return cofactor(m, 0, row); }));
}

Matrix inverse(const Matrix& m) {
  double determinant = _essl_fold_determinant(m);
  // A singular matrix gets an infinite scale, so its nonzero cofactors become infinities and its
  // zero ones NaN. Testing for zero also makes a determinant of -0 scale by positive infinity.
  double scale = determinant == 0 ? std::numeric_limits<double>::infinity() : 1 / determinant;
  // Row and column are swapped on purpose: the inverse is the transposed matrix of cofactors times
  // the scale.
  return generate(m.columns, m.rows, [&](unsigned column, unsigned row) { return cofactor(m, row, column) * scale; });
}

Matrix refract(const Matrix& incident, const Matrix& normal, double eta) {
  double cosine = dot(normal, incident);
  double k = 1 - eta * eta * (1 - cosine * cosine);
  return vector(incident.rows, [&](unsigned row) {
    // A negative k means total reflection, which gives the zero vector. With eta 1.5 and a cosine
    // of 0, k is 1 - 2.25 = -1.25. The root is taken only when k is not negative.
    return k < 0 ? 0 : eta * incident[row] - (eta * cosine + square_root(k)) * normal[row];
  });
}

Matrix scalar(double value) { return {1, 1, {{value}}}; }

Matrix evaluate(Op op, const Matrix& a, const Matrix& b, const Matrix& c) {
  switch (op) {
    case Op::VectorLength: return scalar(square_root(dot(a, a)));
    case Op::Distance:
      return evaluate(Op::VectorLength, vector(a.rows, [&](unsigned row) { return a[row] - b[row]; }), b, c);
    case Op::Dot: return scalar(dot(a, b));
    case Op::Cross:
      return {1, a.rows, {{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}}};
    case Op::Normalize:
      // The smallest float keeps the zero vector from dividing by zero.
      return vector(a.rows, [&](unsigned row) {
        return a[row] / square_root(dot(a, a, std::numeric_limits<float>::denorm_min()));
      });
    case Op::FaceForward: return vector(a.rows, [&](unsigned row) { return dot(c, b) < 0 ? a[row] : -a[row]; });
    case Op::Reflect: return vector(a.rows, [&](unsigned row) { return a[row] - 2 * dot(b, a) * b[row]; });
    case Op::Refract: return refract(a, b, c[0]);
    case Op::OuterProduct: return product(a, transpose(b));
    case Op::Transpose: return transpose(a);
    case Op::Determinant: return scalar(_essl_fold_determinant(a));
    case Op::Inverse: return inverse(a);
    // A vector on the left of a product counts as a row. Three components times a matrix of two
    // columns give two columns of one row, which the caller's indexing by value.rows reads in
    // order.
    default: return product(a.columns == 1 ? transpose(a) : a, b);
  }
}

}  // namespace

void cmpbep_fold_vector_builtin(const essl_node& node, std::span<essl_value> result) {
  // An operand that the node lacks becomes a single zero, so evaluate can take three operands for
  // each operation.
  auto operand = [&](size_t index) { return index < node.children.size() ? read(*node.child(index)) : Matrix{}; };
  Matrix value = evaluate(node.op, operand(0), operand(1), operand(2));
  for (size_t index = 0; index < result.size(); ++index) {
    result[index] = essl_value::from_double(value.at[index / value.rows][index % value.rows]);
  }
}

}  // namespace quor::essl

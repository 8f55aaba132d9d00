#include "cutils/matrix.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>

namespace quor {
namespace {

constexpr unsigned kOrder = 4;
constexpr double kSmallestPivot = 1e-15;

// Gauss-Jordan elimination on the columns of a matrix, repeated on a second one that starts as the identity.
class Elimination {
 public:
  explicit Elimination(cmath_mat4& matrix) : sides_{&matrix, &inverse_} { cmath_mat4_identity(inverse_); }

  bool choose_pivot(unsigned position) {
    unsigned best = position;
    for (unsigned column = position + 1; column < kOrder; ++column) {
      if (std::fabs(at(position, column)) > std::fabs(at(position, best))) best = column;
    }
    for_each_row([&](cmath_mat4& side, unsigned row) { std::swap(side.at(row, position), side.at(row, best)); });
    if (std::fabs(at(position, position)) < kSmallestPivot) return false;
    float scale = 1 / at(position, position);
    for_each_row([&](cmath_mat4& side, unsigned row) { side.at(row, position) *= scale; });
    return true;
  }

  void clear(unsigned position, unsigned column) {
    float factor = at(position, column);
    for_each_row([&](cmath_mat4& side, unsigned row) { side.at(row, column) -= factor * side.at(row, position); });
  }

  const cmath_mat4& inverse() const { return inverse_; }

 private:
  float at(unsigned row, unsigned column) const { return sides_[0]->at(row, column); }

  template <typename Step>
  void for_each_row(Step step) {
    for (cmath_mat4* side : sides_) {
      for (unsigned row = 0; row < kOrder; ++row) step(*side, row);
    }
  }

  cmath_mat4 inverse_;
  cmath_mat4* sides_[2];
};

template <size_t kSize>
std::array<float, kSize> transform(const cmath_mat4& matrix, const std::array<float, kSize>& vector) {
  std::array<float, kSize> result{};
  for (unsigned row = 0; row < kSize; ++row) {
    for (unsigned column = 0; column < kSize; ++column) result[row] += matrix.at(row, column) * vector[column];
  }
  return result;
}

}  // namespace

// clang-format off
void cmath_mat4_scale(cmath_mat4& matrix, float x, float y, float z) {
  matrix = {{x, 0, 0, 0,
             0, y, 0, 0,
             0, 0, z, 0,
             0, 0, 0, 1}, false, true};
}

void cmath_mat4_translate(cmath_mat4& matrix, float x, float y, float z) {
  matrix = {{1, 0, 0, 0,
             0, 1, 0, 0,
             0, 0, 1, 0,
             x, y, z, 1}, false, false};
}

void cmath_mat4_rotate(cmath_mat4& matrix, float angle, float x, float y, float z) {
  float sine = std::sin(angle);
  float cosine = std::cos(angle);
  float rest = 1 - cosine;
  matrix = {{x * x * rest + cosine,   x * y * rest + z * sine, x * z * rest - y * sine, 0,
             x * y * rest - z * sine, y * y * rest + cosine,   y * z * rest + x * sine, 0,
             x * z * rest + y * sine, y * z * rest - x * sine, z * z * rest + cosine,   0,
             0,                       0,                       0,                       1}, false, true};
}

void cmath_mat4_frustum(cmath_mat4& matrix, float left, float right, float bottom, float top, float near, float far) {
  float width = right - left;
  float height = top - bottom;
  float depth = far - near;
  matrix = {{2 * near / width,       0,                       0,                         0,
             0,                      2 * near / height,       0,                         0,
             (right + left) / width, (top + bottom) / height, -(far + near) / depth,     -1,
             0,                      0,                       -(2 * far * near) / depth, 0}, false, false};
}

void cmath_mat4_ortho(cmath_mat4& matrix, float left, float right, float bottom, float top, float near, float far) {
  float width = right - left;
  float height = top - bottom;
  float depth = far - near;
  matrix = {{2 / width,               0,                        0,                     0,
             0,                       2 / height,               0,                     0,
             0,                       0,                        -2 / depth,            0,
             -(right + left) / width, -(top + bottom) / height, -(far + near) / depth, 1}, false, false};
}
// clang-format on

void cmath_mat4_identity(cmath_mat4& matrix) {
  cmath_mat4_scale(matrix, 1, 1, 1);
  matrix.is_identity = true;
}

void cmath_mat4_multiply(cmath_mat4& result, const cmath_mat4& a, const cmath_mat4& b) {
  cmath_mat4 product;
  for (unsigned column = 0; column < kOrder; ++column) {
    cmath_vec4 factors{b.at(0, column), b.at(1, column), b.at(2, column), b.at(3, column)};
    std::ranges::copy(transform(a, factors), &product.at(0, column));
  }
  result.elements = product.elements;
}

void cmath_mat4_transpose(cmath_mat4& result, const cmath_mat4& source) {
  result.elements = source.elements;
  for (unsigned row = 0; row < kOrder; ++row) {
    for (unsigned column = 0; column < row; ++column) std::swap(result.at(row, column), result.at(column, row));
  }
}

Result cmath_mat4_inverse(cmath_mat4& result, const cmath_mat4& source) {
  result = source;
  Elimination elimination(result);
  for (unsigned position = 0; position < kOrder; ++position) {
    if (!elimination.choose_pivot(position)) return Result::BadInput;
    for (unsigned column = position + 1; column < kOrder; ++column) elimination.clear(position, column);
  }
  for (unsigned position = kOrder - 1; position > 0; --position) {
    for (unsigned column = 0; column < position; ++column) elimination.clear(position, column);
  }
  result = {elimination.inverse().elements, false, false};
  return Result::Ok;
}

cmath_vec3 cmath_mat4_transform_vec3(const cmath_mat4& matrix, const cmath_vec3& vector) {
  return transform(matrix, vector);
}
cmath_vec4 cmath_mat4_transform_vec4(const cmath_mat4& matrix, const cmath_vec4& vector) {
  return transform(matrix, vector);
}

cmath_vec3 cmath_vec3_scale(const cmath_vec3& vector, float factor) {
  return {vector[0] * factor, vector[1] * factor, vector[2] * factor};
}

float cmath_vec3_length(const cmath_vec3& vector) {
  return std::sqrt(std::inner_product(vector.begin(), vector.end(), vector.begin(), 0.0f));
}

cmath_vec3 cmath_vec3_to_unit(const cmath_vec3& vector) {
  float length = cmath_vec3_length(vector);
  return length == 0 ? cmath_vec3{} : cmath_vec3_scale(vector, 1 / length);
}

uint32_t cutils_gcd(uint32_t a, uint32_t b) { return std::gcd(a, b); }

}  // namespace quor

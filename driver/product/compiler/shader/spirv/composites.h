// Vectors and matrices of SPIR-V on LIR values: lane selection, construction, insertion and the matrix products.
// A matrix is its columns, one vector node each.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "compiler/shader/lir/builder.h"
#include "compiler/shader/spirv/arithmetic.h"

namespace quor {

// The undefined component of OpVectorShuffle.
inline constexpr uint32_t kSpirvUndefinedComponent = 0xFFFFFFFF;

// `lanes` lanes of the node's kind and width; lane i is source lane (components[i] - base) where that lies in the
// node, else undefined.
lir::Node* cmpbep_spirv_shuffle_select(const lir::Builder& b, lir::Node* node, unsigned lanes,
                                       std::span<const uint32_t> components, uint32_t base);
// OpVectorShuffle of two vectors of the result's width into `type`.
lir::Node* cmpbep_spirv_vector_shuffle(const lir::Builder& b, lir::Type type, lir::Node* first, lir::Node* second,
                                       std::span<const uint32_t> components);
// The constituents' lanes one after the other.
lir::Node* cmpbep_spirv_vector_construct(const lir::Builder& b, lir::Type type, std::span<lir::Node* const> parts);
// The vector with lane `lane` replaced by the one-lane object.
lir::Node* cmpbep_spirv_vector_insert(const lir::Builder& b, lir::Node* vector, lir::Node* object, uint32_t lane);

using spirv_columns = std::vector<lir::Node*>;

spirv_columns cmpbep_spirv_transpose(const lir::Builder& b, std::span<lir::Node* const> columns);
spirv_columns cmpbep_spirv_matrix_times_scalar(const lir::Builder& b, std::span<lir::Node* const> columns,
                                               lir::Node* scalar, spirv_float_mode mode);
// The products of a left matrix and each right column; a vector is one column.
spirv_columns cmpbep_spirv_matrix_times_columns(const lir::Builder& b, std::span<lir::Node* const> left,
                                                std::span<lir::Node* const> right, spirv_float_mode mode);
// One vector of the dot products of the vector and each column.
lir::Node* cmpbep_spirv_vector_times_matrix(const lir::Builder& b, lir::Node* vector,
                                            std::span<lir::Node* const> columns, spirv_float_mode mode);
spirv_columns cmpbep_spirv_outer_product(const lir::Builder& b, lir::Node* x, lir::Node* y, spirv_float_mode mode);
// OpVectorTimesScalar, in either order of its operands.
lir::Node* cmpbep_spirv_vector_times_scalar(const lir::Builder& b, lir::Node* x, lir::Node* y, spirv_float_mode mode);

// OpCompositeExtract on value records: the member, column or lane that the literal indices reach; a lane of a vector
// is a one-lane node. Nullopt after a logged failure.
std::optional<spirv_value_record> cmpbep_spirv_extract_value(spirv_translator& translator,
                                                             const spirv_value_record& composite,
                                                             std::span<const uint32_t> indices);
// OpCompositeInsert on value records: a copy of `composite` with the object at the indices, its members copied where
// the indices pass. A vector lane takes the object at the vector's width, widened with its sign when `is_signed`.
// Nullopt after a logged failure.
std::optional<spirv_value_record> cmpbep_spirv_composite_insert(spirv_translator& translator,
                                                                const spirv_value_record& object,
                                                                const spirv_value_record& composite,
                                                                std::span<const uint32_t> indices, bool is_signed);

}  // namespace quor

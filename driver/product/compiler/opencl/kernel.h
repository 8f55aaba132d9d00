// A kernel of a built program and its code variants. A variant other than the default one may run several work-items
// in one thread or swap two dimensions; it runs only launches that fit its constraints, rewritten for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compiler/opencl/clcc.h"
#include "compiler/opencl/code_statistics.h"

namespace quor {

inline constexpr unsigned kMaxDimensions = 3;

struct clcc_launch_constraints {
  uint64_t divisors[kMaxDimensions] = {1, 1, 1};  // Work-items that one thread runs, per dimension.
  bool interchanged = false;
  uint32_t first_dimension = 0;  // The two swapped dimensions.
  uint32_t second_dimension = 0;

  bool operator==(const clcc_launch_constraints&) const = default;
};

// Whether every divisor is 1, whatever the interchange: the constraints of a kernel's default variant.
inline bool clcc_launch_constraints_is_plain(const clcc_launch_constraints& constraints) {
  return constraints.divisors[0] == 1 && constraints.divisors[1] == 1 && constraints.divisors[2] == 1;
}

// Whether each global and local size is a multiple of its dimension's divisor. A divisor of 0 accepts only 0.
bool clcc_variant_accepts(const clcc_launch_constraints& constraints, const clcc_ndrange& ndrange);
// The dimensions swapped, then the sizes (not the offsets) divided by the divisors.
clcc_ndrange clcc_variant_adapt_ndrange(const clcc_launch_constraints& constraints, const clcc_ndrange& ndrange);

// The name of a variant's constraints: the divisors "x_y_z" unless all are 1, then "i" and the swapped dimensions
// ("2_1_1_i01"). Empty for the plain constraints.
std::string clcc_launch_constraints_text(const clcc_launch_constraints& constraints);
// Reads a text of clcc_launch_constraints_text into `constraints`. False for a malformed text.
bool clcc_parse_launch_constraints(std::string_view text, clcc_launch_constraints& constraints);

class clcc_kernel_variant {
 public:
  clcc_kernel_variant(std::string name, std::vector<uint8_t> code, const clcc_launch_constraints& constraints)
      : name_(std::move(name)), code_(std::move(code)), constraints_(constraints) {}

  const std::string& name() const { return name_; }
  clcc_code_buffer code() const { return {code_.size(), code_.data(), nullptr, nullptr}; }
  const std::vector<uint8_t>& code_bytes() const { return code_; }
  const clcc_launch_constraints& launch_constraints() const { return constraints_; }
  // Empty: neither code generation nor a binary tells them.
  const clcc_code_statistics& statistics() const { return statistics_; }
  bool accepts(const clcc_ndrange& ndrange) const { return clcc_variant_accepts(constraints_, ndrange); }
  clcc_ndrange adapt(const clcc_ndrange& ndrange) const { return clcc_variant_adapt_ndrange(constraints_, ndrange); }

 private:
  std::string name_;
  std::vector<uint8_t> code_;  // A QBS2 object.
  clcc_launch_constraints constraints_;
  clcc_code_statistics statistics_;
};

}  // namespace quor

struct quor::clcc_kernel {
  clcc_compiler* owner = nullptr;
  std::string name;
  std::string attributes;  // CL_KERNEL_ATTRIBUTES
  std::vector<std::unique_ptr<clcc_kernel_variant>> variants;
  const clcc_kernel_variant* default_variant = nullptr;  // One of `variants`, or none.

  // The default variant, or the first other one that accepts `ndrange` when it has no global offset.
  const clcc_kernel_variant* select(const clcc_ndrange& ndrange) const;
};

// Modules written word by word, for tests that need a module no assembler would make.
#pragma once

#include <spirv/unified1/spirv.hpp11>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace quor::spirv_test {

class Words {
 public:
  explicit Words(uint32_t bound, uint32_t version = 0x10000) : words_{0x07230203, version, 0, bound, 0} {}

  // One instruction: the opcode with its operand words.
  Words& op(spv::Op opcode, std::initializer_list<uint32_t> operands) {
    words_.push_back(static_cast<uint32_t>(operands.size() + 1) << 16 | static_cast<uint32_t>(opcode));
    words_.insert(words_.end(), operands);
    return *this;
  }
  // The same with a string among the operands: `before`, the string, then `after`.
  Words& op(spv::Op opcode, std::initializer_list<uint32_t> before, std::string_view text,
            std::initializer_list<uint32_t> after = {}) {
    std::vector<uint32_t> operands(before);
    std::vector<uint32_t> packed(text.size() / 4 + 1, 0);
    std::memcpy(packed.data(), text.data(), text.size());
    operands.insert(operands.end(), packed.begin(), packed.end());
    operands.insert(operands.end(), after);
    words_.push_back(static_cast<uint32_t>(operands.size() + 1) << 16 | static_cast<uint32_t>(opcode));
    words_.insert(words_.end(), operands.begin(), operands.end());
    return *this;
  }
  // A first word as given, for lengths that do not match the operands.
  Words& raw(std::initializer_list<uint32_t> words) {
    words_.insert(words_.end(), words);
    return *this;
  }

  const std::vector<uint32_t>& words() const { return words_; }
  std::vector<uint32_t>& words() { return words_; }

 private:
  std::vector<uint32_t> words_;
};

constexpr uint32_t u(auto value) { return static_cast<uint32_t>(value); }

// The smallest compute module: one entry point "main" with id 1, a void function of type 3.
//   %2 = OpTypeVoid, %3 = OpTypeFunction %2, %1 = OpFunction, %4 = OpLabel.
inline Words compute_header(uint32_t bound = 16) {
  Words module(bound);
  module.op(spv::Op::OpCapability, {u(spv::Capability::Shader)})
      .op(spv::Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
      .op(spv::Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), 1}, "main");
  return module;
}

inline Words& compute_body(Words& module) {
  return module.op(spv::Op::OpTypeVoid, {2})
      .op(spv::Op::OpTypeFunction, {3, 2})
      .op(spv::Op::OpFunction, {2, 1, 0, 3})
      .op(spv::Op::OpLabel, {4})
      .op(spv::Op::OpReturn, {})
      .op(spv::Op::OpFunctionEnd, {});
}

inline Words compute_module(uint32_t bound = 16) {
  Words module = compute_header(bound);
  compute_body(module);
  return module;
}

}  // namespace quor::spirv_test

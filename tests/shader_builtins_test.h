// Runs a line of shader code over many operands.
#pragma once

#include <random>

#include "tests/gl_test.h"

namespace quor::test {

inline constexpr int kLanes = 4;

template <typename T>
struct Operands {
  // For a 32-bit T the three arrays follow each other without padding, so the std430 array in the
  // shader sees entry n as elements 3n, 3n + 1 and 3n + 2.
  std::array<T, kLanes> a, b, c;
};

class ShaderBuiltinsTest : public GlTest {
 protected:
  // `code` sets `r` from `a`, `b` and `c`, which are all of the one type.
  template <typename T>
  static std::vector<std::array<T, kLanes>> compute(const std::string& precision, const std::string& type,
                                                    const std::string& code, const std::vector<Operands<T>>& operands) {
    // The precision statements stand inside main, after the highp declarations, so they govern a,
    // b, c, r and `code`, while what is loaded and stored stays highp.
    const std::string source =
        "layout(local_size_x = 1) in;"
        "layout(std430, binding = 0) buffer In { highp " +
        type +
        " operands[]; };"
        "layout(std430, binding = 1) buffer Out { highp " +
        type +
        " results[]; };"
        "void main() { highp uint id = gl_GlobalInvocationID.x;"
        "precision " +
        precision + " float; precision " + precision + " int;" + type +
        " a = operands[3u * id], b = operands[3u * id + 1u], c = operands[3u * id + 2u], r;" + code +
        "; results[id] = r; }";
    use_program({{GL_COMPUTE_SHADER, source}});
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, make_buffer(GL_SHADER_STORAGE_BUFFER, operands));
    // The operands merely size this buffer, at three times what is needed: each invocation
    // overwrites one vector, and the first operands.size() vectors are read back.
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, make_buffer(GL_SHADER_STORAGE_BUFFER, operands));
    glDispatchCompute(operands.size(), 1, 1);
    glMemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    return read_buffer<std::array<T, kLanes>>(GL_SHADER_STORAGE_BUFFER, operands.size());
  }

  std::mt19937 random_;
};

}  // namespace quor::test

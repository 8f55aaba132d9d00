// Shaders that grow in size and depth, compiled to machine code: each is refused with a message, compiles, or runs out
// of memory, and nothing else. The input is a recipe: its first byte picks the stage, the second a shape that repeats
// or nests the rest of the input, the third how many times (a power of two), and the rest is the text that the shape
// repeats. What a shape makes stays within a fixed budget of source, and the compiler's memory holds no block above
// 64 MiB, as in the SPIR-V target.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <source_location>
#include <string>

#include "compiler/shader/api/compiler.h"
#include "fuzz/outcomes.h"

namespace {

using namespace quor;

constexpr size_t kRecipeBytes = 3;
constexpr size_t kSourceBudget = size_t{128} << 10;
constexpr unsigned kLargestCountBits = 17;
constexpr uint32_t kLargestBlock = uint32_t{64} << 20;

constexpr cmpbe_shader_kind kKinds[] = {CMPBE_SHADER_VERTEX, CMPBE_SHADER_FRAGMENT, CMPBE_SHADER_COMPUTE};

const std::string kHead =
    "#version 310 es\nprecision highp float;\nprecision highp int;\nuniform float u;\nuniform int k;\n";

void* limited_alloc(uint32_t bytes) { return bytes > kLargestBlock ? nullptr : contextPoolMalloc(bytes); }

void require(bool condition, std::source_location where = std::source_location::current()) {
  if (condition) return;
  std::fprintf(stderr, "broken at line %u\n", static_cast<unsigned>(where.line()));
  std::abort();
}

// Appends what `piece` makes of each index below `count` while it fits the budget; returns how many it appended, which
// is what the closing brackets, the last name and the array size that a shape adds must follow.
template <typename Piece>
uint32_t repeat(std::string& source, uint32_t count, Piece piece) {
  uint32_t index = 0;
  for (; index < count && source.size() < kSourceBudget; ++index) source += piece(index);
  return index;
}

std::string number(uint32_t value) { return std::to_string(value); }

// The main function of a stage, around `body`; `x` is a float that the body may change.
std::string main_of(cmpbe_shader_kind kind, const std::string& body) {
  const std::string prefix = kind == CMPBE_SHADER_COMPUTE    ? "layout(local_size_x = 1) in;\nbuffer B { float r; };\n"
                             : kind == CMPBE_SHADER_FRAGMENT ? "out vec4 o;\n"
                                                             : "";
  const std::string result = kind == CMPBE_SHADER_COMPUTE    ? "r = x;"
                             : kind == CMPBE_SHADER_FRAGMENT ? "o = vec4(x);"
                                                             : "gl_Position = vec4(x);";
  return prefix + "void main() {\n  float x = u;\n" + body + "\n  " + result + "\n}\n";
}

std::string grow(cmpbe_shader_kind kind, uint8_t shape, uint32_t count, const std::string& text) {
  std::string source = kHead, body;
  switch (shape % 8) {
    case 0: repeat(body, count, [&](uint32_t) { return text + "\n"; }); break;
    case 1: {  // Blocks in blocks.
      const uint32_t made = repeat(body, count, [&](uint32_t) { return "{ " + text + "\n"; });
      body.append(made, '}');
      break;
    }
    case 2: {  // Each function calls the one before.
      source += "float f0(float x) { " + text + "\n return x; }\n";
      const uint32_t made = repeat(source, count, [&](uint32_t index) {
        return "float f" + number(index + 1) + "(float x) { x = f" + number(index) + "(x); " + text +
               "\n return x; }\n";
      });
      body = "x = f" + number(made) + "(x);";
      break;
    }
    case 3: {  // Calls in calls.
      source += "float g(float x) { " + text + "\n return x; }\n";
      const uint32_t made = repeat(body, count, [&](uint32_t) { return std::string("g("); });
      body = "x = " + body + "x" + std::string(made, ')') + ";";
      break;
    }
    case 4:  // Cases of one switch.
      body = "switch (k) {\n";
      repeat(body, count, [&](uint32_t index) { return "case " + number(index) + ": " + text + "\n break;\n"; });
      body += "}";
      break;
    case 5: {  // Each macro expands to the one before.
      source += "#define M0 " + text + "\n";
      const uint32_t made = repeat(
          source, count, [&](uint32_t index) { return "#define M" + number(index + 1) + " M" + number(index) + "\n"; });
      body = "M" + number(made) + "\n";
      break;
    }
    case 6: {  // Loops in loops.
      const uint32_t made = repeat(body, count, [&](uint32_t index) {
        return "for (int i" + number(index) + " = 0; i" + number(index) + " < k; ++i" + number(index) + ") { ";
      });
      body += text;
      body.append(made, '}');
      break;
    }
    case 7: {  // An initialiser of many elements.
      std::string elements;
      const uint32_t made = repeat(elements, count, [&](uint32_t index) { return ", x * " + number(index) + ".0"; });
      body = "float a[" + number(made + 1) + "] = float[](x" + elements + ");\n x = a[k];\n" + text;
      break;
    }
  }
  return source + main_of(kind, body);
}

void compile(const std::string& source, cmpbe_shader_kind kind, uint8_t shape, uint8_t count_bits) {
  const cmpbe_compiler_desc desc{.alloc = limited_alloc, .free = contextPoolFree, .single_threaded = true};
  const void* text = source.data();
  const uint64_t length = source.size();
  const cmpbe_shader_desc shader{};
  const cmpbe_variant_request variant{};
  cmpbe_compile_result* results = nullptr;
  const cmpbe_result result = cmpbe_v2_compile_multiple_shaders(&desc, 1, &text, &length, &shader, &kind,
                                                                CMPBE_STAGES_ALL, 1, &variant, &results);
  require(result == CMPBE_OK || result == CMPBE_OUT_OF_MEMORY || result == CMPBE_FAILED);
  const char* log = results != nullptr && results[0].log != nullptr ? results[0].log : "";
  require(result != CMPBE_FAILED || (results != nullptr && results[0].error_count != 0));
  const std::string_view first_line = std::string_view(log).substr(0, std::strcspn(log, "\n"));
  fuzz::Outcome().add(result).add(shape).add(count_bits).add(first_line).record();
  cmpbe_v2_free_compilation_result(results);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kRecipeBytes) return 0;
  const cmpbe_shader_kind kind = kKinds[data[0] % std::size(kKinds)];
  const uint8_t count_bits = data[2] % (kLargestCountBits + 1);
  const std::string text(reinterpret_cast<const char*>(data + kRecipeBytes), size - kRecipeBytes);
  compile(grow(kind, data[1], uint32_t{1} << count_bits, text), kind, data[1] % 8, count_bits);
  return 0;
}

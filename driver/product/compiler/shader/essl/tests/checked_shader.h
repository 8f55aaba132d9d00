// Runs the front-end on a shader and keeps what it made.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "compiler/shader/essl/frontend.h"
#include "compiler/shader/essl/translation_unit.h"

namespace quor::essl {

// The pool is a member, so use what unit() and global() return only while this object lives.
class CheckedShader {
 public:
  CheckedShader(ShaderKind stage, const std::string& source) : CheckedShader(stage, std::vector{source}, {}) {}
  // A `gpu_id` of 0 is the default GPU.
  CheckedShader(ShaderKind stage, const std::vector<std::string>& strings, essl_mempool_tracker tracker,
                uint32_t gpu_id = 0)
      : tracker_(tracker) {
    std::string joined;
    std::vector<int32_t> lengths;
    // The strings are joined for the front-end, and the lengths keep their borders, so that a
    // message can still name the string it is about.
    for (const std::string& string : strings) {
      joined += string;
      lengths.push_back(static_cast<int32_t>(string.size()));
    }
    _essl_init_compiler_options(&options_, gpu_id, nullptr);
    // If the pool gets no memory, unit_ stays null, which callers see as a refusal.
    if (!_essl_mempool_init(arena_, 0, tracker_)) return;
    FrontendPtr frontend = _essl_frontend_create(arena_, {stage, &options_}, log_, joined.data(), lengths, "");
    unit_ = frontend ? _essl_frontend_run(*frontend) : nullptr;
  }

  // Null when the shader was refused.
  essl_translation_unit* unit() const { return unit_; }

  std::string log() const {
    std::string text(_essl_error_get_log_size(&log_), '\0');
    _essl_error_copy_log(&log_, text.data(), text.size());
    // Going through c_str() ends the result at the first NUL, so padding left in the buffer never
    // reaches a comparison.
    return text.c_str();
  }
  // The first line of the log that is not a warning, without its line break; empty if there is
  // none.
  std::string first_error() const {
    std::istringstream lines(log());
    for (std::string line; std::getline(lines, line);) {
      if (line.find(": Warning: ") == std::string::npos) return line;
    }
    return "";
  }

  // Needs a shader that was accepted, as it reads unit_ without a test.
  const essl_symbol* global(std::string_view name) const {
    for (const essl_symbol* symbol : unit_->globals) {
      if (symbol->name == name) return symbol;
    }
    return nullptr;
  }

 private:
  essl_mempool_tracker tracker_;
  essl_mempool arena_;
  cmpbe_options options_;
  essl_error_context log_;
  essl_translation_unit* unit_ = nullptr;
};

inline std::string repeat(std::string_view text, size_t count) {
  std::string result;
  while (count--) result += text;
  return result;
}

}  // namespace quor::essl

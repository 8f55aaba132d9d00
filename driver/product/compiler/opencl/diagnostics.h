// The messages of a compile job: the compiler's own and those of the front end, written to the job's build log and
// kept in one list for each level.
#pragma once

#include <clang/Basic/Diagnostic.h>
#include <llvm/Support/raw_ostream.h>

#include <memory>
#include <string>
#include <vector>

namespace clang {
class TextDiagnostic;
}

namespace quor {

enum class clcc_diag_level : int { Error = 0, Fatal = 1, Warning = 2, Note = 3, Ignored = 4 };

class clcc_diag_consumer : public clang::DiagnosticConsumer {
 public:
  // Every message goes to `log`, which must outlive the collector.
  explicit clcc_diag_consumer(llvm::raw_ostream& log);
  ~clcc_diag_consumer() override;

  // Adds the level's prefix ("error: ", "warning: ", "note: ") and records the message.
  void emit(clcc_diag_level level, llvm::StringRef text);
  // Records a message that is already formatted. Messages of other levels than error to note are dropped.
  void add_line(clcc_diag_level level, llvm::StringRef text);

  const std::vector<std::string>& errors() const { return errors_; }
  const std::vector<std::string>& warnings() const { return warnings_; }
  const std::vector<std::string>& notes() const { return notes_; }

  void clear() override;
  void BeginSourceFile(const clang::LangOptions& language, const clang::Preprocessor* preprocessor) override;
  void EndSourceFile() override;
  void finish() override {}
  void HandleDiagnostic(clang::DiagnosticsEngine::Level level, const clang::Diagnostic& diagnostic) override;

 private:
  llvm::raw_ostream& log_;
  std::vector<std::string> errors_;
  std::vector<std::string> warnings_;
  std::vector<std::string> notes_;
  std::unique_ptr<clang::TextDiagnostic> renderer_;  // Between BeginSourceFile and EndSourceFile.
  llvm::IntrusiveRefCntPtr<clang::DiagnosticOptions> render_options_;
  std::string render_text_;
  llvm::raw_string_ostream render_stream_{render_text_};
};

// One message of the compiler's own, recorded when the last copy of it goes: `clcc_diag_error(diag) << "text";`.
class clcc_diag_message {
 public:
  clcc_diag_message(clcc_diag_consumer& consumer, clcc_diag_level level) : consumer_(consumer), level_(level) {}
  clcc_diag_message(const clcc_diag_message&) = delete;
  clcc_diag_message& operator=(const clcc_diag_message&) = delete;
  ~clcc_diag_message() { consumer_.emit(level_, text_); }

  template <typename Value>
  clcc_diag_message& operator<<(const Value& value) {
    stream_ << value;
    return *this;
  }

 private:
  clcc_diag_consumer& consumer_;
  clcc_diag_level level_;
  std::string text_;
  llvm::raw_string_ostream stream_{text_};
};

inline clcc_diag_message clcc_diag_error(clcc_diag_consumer& consumer) {
  return clcc_diag_message(consumer, clcc_diag_level::Error);
}
inline clcc_diag_message clcc_diag_warning(clcc_diag_consumer& consumer) {
  return clcc_diag_message(consumer, clcc_diag_level::Warning);
}

}  // namespace quor

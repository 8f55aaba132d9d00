// The job's messages: their levels and prefixes, the front end's diagnostics in its usual form without colours, and the
// build log that they are written to.

#include "compiler/opencl/diagnostics.h"

#include <clang/Basic/SourceManager.h>
#include <clang/Frontend/TextDiagnostic.h>
#include <llvm/ADT/SmallString.h>

namespace quor {
namespace {

constexpr unsigned kTabStop = 8;
constexpr unsigned kMacroBacktraceLimit = 6;
constexpr unsigned kTemplateBacktraceLimit = 10;
constexpr unsigned kConstexprBacktraceLimit = 10;
constexpr unsigned kSpellCheckingLimit = 50;
constexpr unsigned kSnippetLines = 1;

// The returned texts are literals, so the reference stays valid. `Ignored` has no prefix because
// `add_line` drops such messages.
llvm::StringRef prefix_of(clcc_diag_level level) {
  switch (level) {
    case clcc_diag_level::Error:
    case clcc_diag_level::Fatal: return "error: ";
    case clcc_diag_level::Warning: return "warning: ";
    case clcc_diag_level::Note: return "note: ";
    case clcc_diag_level::Ignored: break;
  }
  return "";
}

clcc_diag_level level_of(clang::DiagnosticsEngine::Level level) {
  switch (level) {
    case clang::DiagnosticsEngine::Note: return clcc_diag_level::Note;
    case clang::DiagnosticsEngine::Warning: return clcc_diag_level::Warning;
    case clang::DiagnosticsEngine::Error: return clcc_diag_level::Error;
    case clang::DiagnosticsEngine::Fatal: return clcc_diag_level::Fatal;
    // Remarks land here together with ignored diagnostics, so neither reaches the build log.
    default: return clcc_diag_level::Ignored;
  }
}

// The front end's usual form, without colours.
llvm::IntrusiveRefCntPtr<clang::DiagnosticOptions> make_render_options() {
  auto options = llvm::makeIntrusiveRefCnt<clang::DiagnosticOptions>();
  options->ShowColumn = true;
  options->ShowLocation = true;
  options->ShowCarets = true;
  options->ShowFixits = true;
  options->ShowColors = false;
  options->AbsolutePath = false;
  options->TabStop = kTabStop;
  options->MacroBacktraceLimit = kMacroBacktraceLimit;
  options->TemplateBacktraceLimit = kTemplateBacktraceLimit;
  options->ConstexprBacktraceLimit = kConstexprBacktraceLimit;
  options->SpellCheckingLimit = kSpellCheckingLimit;
  options->SnippetLineLimit = kSnippetLines;
  // A length of 0 turns off line wrapping, so the log does not depend on a terminal's width.
  options->MessageLength = 0;
  return options;
}

}  // namespace

clcc_diag_consumer::clcc_diag_consumer(llvm::raw_ostream& log) : log_(log) {}

clcc_diag_consumer::~clcc_diag_consumer() = default;

// For text that has no level in it yet. Text rendered by the front end already names its level and
// goes straight to `add_line`, or the prefix would appear twice.
void clcc_diag_consumer::emit(clcc_diag_level level, llvm::StringRef text) {
  add_line(level, (prefix_of(level) + text).str());
}

void clcc_diag_consumer::add_line(clcc_diag_level level, llvm::StringRef text) {
  switch (level) {
    case clcc_diag_level::Error:
    case clcc_diag_level::Fatal: errors_.push_back(text.str()); break;
    case clcc_diag_level::Warning: warnings_.push_back(text.str()); break;
    case clcc_diag_level::Note: notes_.push_back(text.str()); break;
    // Returns before the write below, so a dropped message leaves no trace in the lists or in the
    // log.
    case clcc_diag_level::Ignored: return;
  }
  log_ << text << '\n';
  // Flushing after each message keeps the log's target complete even if the job stops right after
  // it.
  log_.flush();
}

void clcc_diag_consumer::clear() {
  // Resets only the counters inherited from Clang's consumer. The message lists and the log keep
  // what they have.
  NumWarnings = 0;
  NumErrors = 0;
}

void clcc_diag_consumer::BeginSourceFile(const clang::LangOptions& language, const clang::Preprocessor*) {
  // The options are kept in a member so that they live as long as the renderer, which gets only
  // the plain pointer.
  render_options_ = make_render_options();
  renderer_ = std::make_unique<clang::TextDiagnostic>(render_stream_, language, render_options_.get());
}

// The renderer refers to the language options of the source file, so it must not outlive it. Later
// diagnostics take the plain path in `HandleDiagnostic`.
void clcc_diag_consumer::EndSourceFile() { renderer_.reset(); }

void clcc_diag_consumer::HandleDiagnostic(clang::DiagnosticsEngine::Level level, const clang::Diagnostic& diagnostic) {
  // The base class counts warnings and errors; without this call the front end's totals would stay
  // at 0.
  DiagnosticConsumer::HandleDiagnostic(level, diagnostic);
  llvm::SmallString<128> message;
  diagnostic.FormatDiagnostic(message);
  clcc_diag_level mapped = level_of(level);
  // Without a location, a source manager or an open source file there is no source line to show.
  // The message is then logged with its prefix alone.
  if (!diagnostic.getLocation().isValid() || !renderer_ || !diagnostic.hasSourceManager()) {
    emit(mapped, message);
    return;
  }
  clang::FullSourceLoc location(diagnostic.getLocation(), diagnostic.getSourceManager());
  renderer_->emitDiagnostic(location, level, message, diagnostic.getRanges(), {});
  // The stream may buffer, so it is flushed before its string is taken. The swap then leaves the
  // string empty, and the next diagnostic does not repeat this one.
  render_stream_.flush();
  std::string rendered;
  rendered.swap(render_text_);
  add_line(mapped, rendered);
}

}  // namespace quor

// What instruction selection reports of itself.

#include <gtest/gtest.h>
#include <llvm/Pass.h>
#include <llvm/Support/Timer.h>

#include "compiler/target/tests/kernel_fixture.h"

namespace llvm::Vestrel {
namespace {

// What is wrong with the timers of one compile; empty when nothing is.
std::string checkSelectionTimers() {
  Kernel Code("define float @f(float %x) {\n  %y = fneg float %x\n  ret float %y\n}\n");
  if (!Code.error().empty()) return Code.error();
  TimePassesIsEnabled = true;
  quor::CodeGenResult Result = Code.compile({});
  if (!Result.error.empty()) return Result.error;

  std::string Report;
  raw_string_ostream Out(Report);
  TimerGroup::printAll(Out);
  Out.flush();
  StringRef Group = "Instruction Selection and Scheduling";
  size_t Start = Report.find(Group);
  if (Start == std::string::npos) return "no group of selection timers:\n" + Report;
  if (Report.find(Group, Start + 1) != std::string::npos) return "reported as two groups:\n" + Report;
  size_t Next = Report.find("===---", Report.find("===---", Start) + 1);
  StringRef Section = StringRef(Report).slice(Start, Next);
  if (!Section.contains("Vestrel Pre-Processing ISel DAG") || !Section.contains("DAG Combining 1"))
    return "not timed among LLVM's selection steps:\n" + Report;
  return "";
}

// Once pass timing is on, LLVM times every later compile of the process, so the check runs in a process of its own.
TEST(InstructionSelector, TimesItsOwnStepsAmongLLVMsSelectionSteps) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::string Problem = checkSelectionTimers();
        std::fputs(Problem.c_str(), stderr);
        std::_Exit(Problem.empty() ? EXIT_SUCCESS : EXIT_FAILURE);
      },
      testing::ExitedWithCode(EXIT_SUCCESS), "");
}

}  // namespace
}  // namespace llvm::Vestrel

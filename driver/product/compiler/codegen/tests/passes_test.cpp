// Runs the passes that each file of ir/ names in its "; RUN:" line, and matches the result against its CHECK lines.

#include <gtest/gtest.h>
#include <llvm/FileCheck/FileCheck.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/SourceMgr.h>
#include <llvm/Target/TargetMachine.h>

#include <filesystem>

#include "compiler/codegen/pass_manager.h"
#include "compiler/codegen/passes.h"
#include "compiler/codegen/tests/test_module.h"
#include "compiler/target/target.h"
#include "gpu/products/products.h"

using namespace llvm;

namespace quor {
namespace {

const std::filesystem::path kDirectory = QUOR_TEST_DIR "/tests/ir";

std::vector<std::string> listCases() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(kDirectory)) names.push_back(entry.path().stem());
  llvm::sort(names);
  return names;
}

bool matchesChecks(std::unique_ptr<MemoryBuffer> checks, StringRef output) {
  SourceMgr sources;
  FileCheck checker{FileCheckRequest()};
  auto load = [&](std::unique_ptr<MemoryBuffer> raw) {
    SmallString<0> storage;
    auto buffer = MemoryBuffer::getMemBufferCopy(checker.CanonicalizeFile(*raw, storage), raw->getBufferIdentifier());
    return sources.getMemoryBuffer(sources.AddNewSourceBuffer(std::move(buffer), SMLoc()))->getBuffer();
  };
  checker.ValidateCheckPrefixes();
  Regex prefixes = checker.buildCheckPrefixRegex();
  return !checker.readCheckFile(sources, load(std::move(checks)), prefixes) &&
         checker.checkInput(sources, load(MemoryBuffer::getMemBufferCopy(output, "output")));
}

class Passes : public testing::TestWithParam<std::string> {};

TEST_P(Passes, Rewrite) {
  std::unique_ptr<MemoryBuffer> file = std::move(*MemoryBuffer::getFile((kDirectory / (GetParam() + ".ll")).string()));
  TestModule module(file->getBuffer());
  cmpbep_codegen_init();
  std::string error;
  auto machine = Vestrel::createTargetMachine(
      {.Triple = "vestrel", .GPU = gpu::cmpbep_hw_get_revision_name(gpu::kDefaultGpuId)}, error);
  ASSERT_TRUE(machine) << error;
  module->setDataLayout(machine->createDataLayout());

  QuorPassManager manager;
  manager.addTargetPasses(*machine);
  for (StringRef pass : split(findDirectives(file->getBuffer(), "RUN").front(), ' '))
    ASSERT_TRUE(manager.add(pass)) << pass.str();
  manager.run(*module);
  EXPECT_EQ(manager.getErrorState(), std::nullopt);
  EXPECT_FALSE(verifyModule(*module, &errs()));
  std::string output = module.print();
  EXPECT_TRUE(matchesChecks(std::move(file), output)) << output;
}

INSTANTIATE_TEST_SUITE_P(Files, Passes, testing::ValuesIn(listCases()), [](const auto& file) { return file.param; });

}  // namespace
}  // namespace quor

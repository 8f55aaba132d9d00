// The intrinsic that a declaration stands for is read back from its name, and its attributes are those of its row.

#include "compiler/program/intrinsics.h"

#include <gtest/gtest.h>
#include <llvm/AsmParser/Parser.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/SourceMgr.h>

#include "compiler/program/payload.h"
#include "cutils/bits.h"

using namespace llvm;

namespace quor {
namespace {

using TypeCode = IntrinsicInfo::TypeCode;

// Every intrinsic, declared with as many overloaded types as it has, is found again from its declaration, which bears
// the attributes of its row.
TEST(Intrinsics, EveryDeclarationNamesItsIntrinsic) {
  LLVMContext context;
  Module module("intrinsics", context);
  Type* overloads[] = {Type::getFloatTy(context), FixedVectorType::get(Type::getInt32Ty(context), 4)};
  for (const IntrinsicInfo& info : allIntrinsics()) {
    auto uses = [&](TypeCode code) { return is_contained(info.operands, code) || is_contained(info.results, code); };
    const size_t count = uses(TypeCode::U) ? 2 : uses(TypeCode::T) ? 1 : 0;
    Function* declaration = declareIntrinsic(module, info.id, ArrayRef(overloads).take_front(count));
    EXPECT_EQ(getVestrelIntrinsic(declaration), info.id) << declaration->getName().str();
    EXPECT_EQ(lookupIntrinsic(declaration->getName()), info.id);
    // Operands that must be constants say so to LLVM, which keeps them constant.
    for (unsigned operand = 0; operand < declaration->arg_size(); ++operand) {
      EXPECT_EQ(declaration->hasParamAttribute(operand, Attribute::ImmArg), info.constantOperands >> operand & 1)
          << declaration->getName().str() << " operand " << operand;
    }
    EXPECT_TRUE(declaration->hasFnAttribute(Attribute::NoUnwind));
    EXPECT_TRUE(declaration->hasFnAttribute(Attribute::NoBuiltin));
    EXPECT_EQ(declaration->hasFnAttribute(Attribute::WillReturn), info.effect != IntrinsicEffect::Write);
  }
}

// Each index of the list with its attributes as text, which compares lists of different contexts.
std::string describeAttributes(const Function& declaration) {
  const AttributeList attributes = declaration.getAttributes();
  std::string text;
  for (unsigned index : attributes.indexes())
    text += std::to_string(index) + ": " + attributes.getAsString(index) + "\n";
  return text;
}

std::vector<std::string> describeEveryDeclaration(Module& module) {
  std::vector<std::string> descriptions;
  Type* overloads[] = {Type::getFloatTy(module.getContext()), Type::getInt32Ty(module.getContext())};
  for (const IntrinsicInfo& info : allIntrinsics())
    descriptions.push_back(describeAttributes(*declareIntrinsic(module, info.id, overloads)));
  return descriptions;
}

// A QuorContext keeps the attributes of each intrinsic once it has built them: the declarations of a later module, and
// those after the context's payloads are released, bear the same attributes as those of a context that keeps none.
TEST(Intrinsics, KeptAttributesAreThoseOfTheRow) {
  LLVMContext plain;
  Module reference("reference", plain);
  const std::vector<std::string> expected = describeEveryDeclaration(reference);

  struct Row {
    const char* name;
    bool releaseFirst;
  };
  QuorContext context;
  for (Row row : {Row{"first", false}, Row{"second", false}, Row{"after release", true}}) {
    if (row.releaseFirst) {
      ASSERT_TRUE(context.releasePayloads());
    }
    Module module(row.name, context);
    createModulePayload(module);
    EXPECT_EQ(describeEveryDeclaration(module), expected) << row.name;
  }
}

// A QuorContext keeps the declarations that an ended module leaves as they were made, and a later module takes them for
// new ones: the same function, without the uses of the code that ended, and with the attributes of its row. One whose
// attributes a pass changed, or that metadata still names, goes with its module.
TEST(Intrinsics, KeptDeclarationsServeLaterModules) {
  using enum VestrelIntrinsic;
  LLVMContext plain;
  Module reference("reference", plain);
  const std::string expected = describeAttributes(*declareIntrinsic(reference, VertexId));

  QuorContext context;
  Function* kept;
  {
    Module first("first", context);
    createModulePayload(first);
    kept = declareIntrinsic(first, VertexId);
    declareIntrinsic(first, InstanceId)->addFnAttr(Attribute::Cold);
    Function* named = declareIntrinsic(first, UniformBlockOf);
    first.getOrInsertNamedMetadata("named")->addOperand(MDNode::get(context, ValueAsMetadata::get(named)));
    auto* caller = Function::Create(FunctionType::get(Type::getInt32Ty(context), false), Function::ExternalLinkage,
                                    "caller", first);
    IRBuilder<> builder(BasicBlock::Create(context, "entry", caller));
    builder.CreateRet(builder.CreateCall(kept));
    first.dropAllReferences();
    keepIntrinsicDeclarations(first);
    EXPECT_EQ(kept->getParent(), nullptr);
  }
  Module second("second", context);
  createModulePayload(second);
  EXPECT_EQ(declareIntrinsic(second, VertexId), kept);
  EXPECT_EQ(kept->getParent(), &second);
  EXPECT_TRUE(kept->use_empty());
  EXPECT_EQ(describeAttributes(*kept), expected);
  EXPECT_FALSE(declareIntrinsic(second, InstanceId)->hasFnAttribute(Attribute::Cold));
  EXPECT_FALSE(declareIntrinsic(second, UniformBlockOf)->isUsedByMetadata());
}

// The calls of a module come in the order of its functions, blocks and instructions, whatever the order of the
// declarations and of their uses.
TEST(Intrinsics, CallsOfAModuleComeInTheOrderOfTheCode) {
  LLVMContext context;
  SMDiagnostic error;
  std::unique_ptr<Module> module = parseAssemblyString(R"(
    declare i32 @llvm.vestrel.1479()
    declare i32 @llvm.vestrel.1467()
    define i32 @helper() {
      %first = call i32 @llvm.vestrel.1467()
      ret i32 %first
    }
    define i32 @main(i1 %c) {
    entry:
      %second = call i32 @llvm.vestrel.1479()
      br i1 %c, label %then, label %join
    then:
      %third = call i32 @llvm.vestrel.1467()
      br label %join
    join:
      %fourth = call i32 @llvm.vestrel.1479()
      %fifth = call i32 @llvm.vestrel.1467()
      ret i32 %fifth
    }
  )",
                                                       error, context);
  ASSERT_TRUE(module) << error.getMessage().str();
  std::vector<std::string> names;
  for (CallInst* call : collectIntrinsicCalls(*module, {VestrelIntrinsic::VertexId, VestrelIntrinsic::InstanceId}))
    names.push_back(call->getName().str());
  EXPECT_EQ(names, (std::vector<std::string>{"first", "second", "third", "fourth", "fifth"}));
  EXPECT_TRUE(collectIntrinsicCalls(*module, VestrelIntrinsic::Abs).empty());
}

TEST(Intrinsics, OtherNamesAreNoIntrinsic) {
  const std::string prefix = "llvm.vestrel.";
  const std::string first = std::to_string(to_underlying(allIntrinsics().front().id));
  const std::string last = std::to_string(to_underlying(allIntrinsics().back().id));
  const std::string names[] = {
      "main",
      prefix,
      prefix + "x",
      "llvm.vestrelx." + last,
      prefix + std::to_string(std::stoi(last) + 1),
      prefix + first.substr(1),                             // Too few digits.
      prefix + first + "0",                                 // Too many.
      prefix + first.substr(0, 2) + ":" + first.substr(3),  // A character just past the digits, as a third digit.
      prefix + first.substr(0, 3) + "/",                    // One just before them.
  };
  for (const std::string& name : names) EXPECT_EQ(lookupIntrinsic(name), VestrelIntrinsic::None) << name;
}

}  // namespace
}  // namespace quor

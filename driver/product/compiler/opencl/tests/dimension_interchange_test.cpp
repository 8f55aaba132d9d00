#include <gmock/gmock.h>

#include "compiler/opencl/tests/builtin_pass_fixture.h"

namespace quor {
namespace {

using testing::HasSubstr;

using InterchangeTest = BuiltinPassFixture;

// The module of a kernel @k with annotations of the given texts, and one of another function.
std::string annotated(std::initializer_list<const char*> texts) {
  std::string globals, entries;
  int index = 0;
  for (const char* text : texts) {
    size_t size = std::string(text).size() + 1;
    std::string name = "@text" + std::to_string(index++);
    globals += name + " = private constant [" + std::to_string(size) + " x i8] c\"" + text + "\\00\"\n";
    entries += std::string(entries.empty() ? "" : ", ") + "{ i8*, i8* } { i8* bitcast (void ()* @k to i8*), i8* " +
               "getelementptr ([" + std::to_string(size) + " x i8], [" + std::to_string(size) + " x i8]* " + name +
               ", i32 0, i32 0) }";
  }
  globals += "@other = private constant [12 x i8] c\"interchange\\00\"\n";
  entries += std::string(entries.empty() ? "" : ", ") +
             "{ i8*, i8* } { i8* bitcast (void ()* @g to i8*), i8* getelementptr ([12 x i8], [12 x i8]* @other, i32 "
             "0, i32 0) }";
  return globals + "@llvm.global.annotations = appending global [" + std::to_string(texts.size() + 1) +
         " x { i8*, i8* }] [" + entries + "], section \"llvm.metadata\"\n" +
         "define void @k() {\n  ret void\n}\ndefine void @g() {\n  ret void\n}\n";
}

TEST_F(InterchangeTest, AnnotationsNameTheDimensions) {
  struct Case {
    std::initializer_list<const char*> texts;
    bool found;
    uint32_t first;
    uint32_t second;
  };
  const Case cases[] = {
      {{}, false, 0, 1},
      {{"interchange"}, true, 0, 1},
      {{"interchange20"}, true, 2, 0},
      {{"interchange01", "interchange12"}, false, 1, 2},
      {{"interchange11"}, false, 1, 1},
      {{"interchange3x"}, false, 3, 'x' - '0'},
      {{"interchange01", "interchangeX"}, false, 0, 1},
      {{"something"}, false, 0, 1},
  };
  for (const Case& test : cases) {
    bool found = false;
    uint32_t first = 0, second = 1;
    run_on_module(annotated(test.texts), [&](llvm::Module& parsed) {
      found = interchange_dims_from_annotations(*parsed.getFunction("k"), first, second);
    });
    std::string name = test.texts.size() ? *test.texts.begin() : "none";
    EXPECT_EQ(found, test.found) << name;
    EXPECT_EQ(first, test.first) << name;
    EXPECT_EQ(second, test.second) << name;
  }
}

TEST_F(InterchangeTest, QueriesOfTheTwoDimensionsSwap) {
  std::string result = run(createDimInterchangePass(true, 0, 1), R"(
declare i64 @_Z13get_global_idj(i32)
declare i64 @_Z14get_local_sizej(i32)
declare i32 @_Z12get_work_dimv()
define i64 @f(i32 %d) {
  %a = call i64 @_Z13get_global_idj(i32 0)
  %b = call i64 @_Z14get_local_sizej(i32 1)
  %c = call i64 @_Z13get_global_idj(i32 2)
  %e = call i64 @_Z13get_global_idj(i32 %d)
  %s = add i64 %a, %b
  %t = add i64 %c, %e
  %r = add i64 %s, %t
  ret i64 %r
}
)");
  EXPECT_TRUE(changed);
  EXPECT_THAT(result, HasSubstr("%a = call i64 @_Z13get_global_idj(i32 1)"));
  EXPECT_THAT(result, HasSubstr("%b = call i64 @_Z14get_local_sizej(i32 0)"));
  EXPECT_THAT(result, HasSubstr("%c = call i64 @_Z13get_global_idj(i32 2)"));
  EXPECT_THAT(result,
              HasSubstr("%cmp1 = icmp eq i32 0, %d\n  %cmp2 = icmp eq i32 1, %d\n"
                        "  %sel1 = select i1 %cmp1, i32 1, i32 %d\n  %sel2 = select i1 %cmp2, i32 0, i32 %sel1\n"
                        "  %e = call i64 @_Z13get_global_idj(i32 %sel2)"));
  EXPECT_THAT(result, HasSubstr("!{!\"interchanged\", i32 0, i32 1}"));
}

}  // namespace
}  // namespace quor

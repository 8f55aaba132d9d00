/*
 * Runs the pass that gathers program-scope variables over small modules of LLVM IR and checks the
 * module it leaves. The pass turns variables defined in the global address space, `addrspace(1)`,
 * into members of one structure, redirects their uses to an external symbol of that type, and puts
 * their initial values into a separate constant. Each test calls `gather` first; the printed text,
 * `changed`, `module` and the layout helpers then describe the result.
 */
#include <gmock/gmock.h>

#include "compiler/opencl/passes/program_scope.h"
#include "compiler/opencl/tests/builtin_pass_fixture.h"

namespace quor {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::Not;

class ProgramScopePassTest : public BuiltinPassFixture {
 protected:
  std::string gather(const std::string& text) { return run(createHandleProgramScopeVariablesPass(), text); }

  // The byte offset of member `index` of the structure, and its size.
  uint64_t member_offset(unsigned index) {
    // The type is found by name in the context, so it exists only once `gather` has built it.
    // Without one the lookup gives null, and asking for its layout would crash; a test that is
    // unsure asserts the type first.
    auto* structure = llvm::StructType::getTypeByName(context, kProgramScopeStructName);
    return module->getDataLayout().getStructLayout(structure)->getElementOffset(index);
  }
  uint64_t structure_size() {
    auto* structure = llvm::StructType::getTypeByName(context, kProgramScopeStructName);
    // The allocation size includes the padding at the end, so it is the distance between two such
    // structures in an array.
    return module->getDataLayout().getTypeAllocSize(structure);
  }
};

TEST_F(ProgramScopePassTest, ProgramWithoutVariablesIsLeftAlone) {
  std::string result = gather(R"(
@table = addrspace(2) constant [2 x i32] [i32 1, i32 2]
@shared = addrspace(3) global i32 undef
@elsewhere = external addrspace(1) global i32
define i32 @f() {
  %a = load i32, i32 addrspace(2)* getelementptr ([2 x i32], [2 x i32] addrspace(2)* @table, i32 0, i32 1)
  %b = load i32, i32 addrspace(1)* @elsewhere
  %c = add i32 %a, %b
  ret i32 %c
}
)");
  // None of the three globals qualifies: one is constant data that no global variable points to,
  // one is local memory and one has no definition here. The pass must then report no change and
  // create none of its names.
  EXPECT_FALSE(changed);
  EXPECT_THAT(result, AllOf(Not(HasSubstr("__vesl_psv")), HasSubstr("@table = addrspace(2) constant")));
}

TEST_F(ProgramScopePassTest, VariablesBecomeMembersWithTheirInitialValues) {
  std::string result = gather(R"(
@a = addrspace(1) global i32 1
@b = addrspace(1) global [4 x float] zeroinitializer
@counter = internal addrspace(1) global i32 7
define float @f(i32 %i) {
  %x = load i32, i32 addrspace(1)* @a
  %p = getelementptr [4 x float], [4 x float] addrspace(1)* @b, i32 0, i32 %i
  %y = load float, float addrspace(1)* %p
  store i32 %x, i32 addrspace(1)* @counter
  ret float %y
}
)");
  EXPECT_TRUE(changed);
  // Members follow the order of the variables in the module: `@a` is 0, `@b` is 1 and `@counter`
  // is 2. Internal linkage makes no difference.
  EXPECT_THAT(result, HasSubstr("%__vesl_psv_struct = type { i32, [4 x float], i32 }"));
  // The symbol that the uses refer to is external and holds no values; these are in the constant
  // checked next.
  EXPECT_THAT(result, HasSubstr("@__vesl_psv_struct_ptr = external addrspace(1) global %__vesl_psv_struct"));
  EXPECT_THAT(result, HasSubstr("@__vesl_psv_const_init = constant %__vesl_psv_struct { i32 1, [4 x float] "
                                "zeroinitializer, i32 7 }"));
  EXPECT_THAT(result, HasSubstr("load i32, i32 addrspace(1)* getelementptr inbounds (%__vesl_psv_struct, "
                                "%__vesl_psv_struct addrspace(1)* @__vesl_psv_struct_ptr, i32 0, i32 0)"));
  // Only the address of `@b` is replaced, by that of member 1. The outer getelementptr and its
  // index `%i` stay as they were.
  EXPECT_THAT(result,
              HasSubstr("getelementptr [4 x float], [4 x float] addrspace(1)* getelementptr "
                        "inbounds (%__vesl_psv_struct, %__vesl_psv_struct addrspace(1)* @__vesl_psv_struct_ptr, "
                        "i32 0, i32 1), i32 0, i32 %i"));
  EXPECT_THAT(result, HasSubstr("store i32 %x, i32 addrspace(1)* getelementptr inbounds (%__vesl_psv_struct, "
                                "%__vesl_psv_struct addrspace(1)* @__vesl_psv_struct_ptr, i32 0, i32 2)"));
  // The i32 fills bytes 0 to 3, the array 4 to 19 and the counter 20 to 23, which makes 24 bytes
  // with no padding.
  EXPECT_EQ(member_offset(1), 4u);
  EXPECT_EQ(structure_size(), 24u);
}

// Members sit at their type's alignment, or at the variable's own when it asks for more: a char and a double, and an
// int aligned to 16 that bytes move there.
TEST_F(ProgramScopePassTest, MembersKeepTheAlignmentOfTheirVariables) {
  gather(R"(
@c = addrspace(1) global i8 1
@e = addrspace(1) global i32 3, align 16
@d = addrspace(1) global double 2.0
@g = addrspace(1) global i8 4
define void @f() {
  store i8 0, i8 addrspace(1)* @c
  store double 0.0, double addrspace(1)* @d
  store i32 0, i32 addrspace(1)* @e
  store i8 0, i8 addrspace(1)* @g
  ret void
}
)");
  auto* structure = llvm::StructType::getTypeByName(context, kProgramScopeStructName);
  ASSERT_TRUE(structure);
  // Four variables make five members, because the padding before `@e` is a member of its own at
  // index 1.
  ASSERT_EQ(structure->getNumElements(), 5u);
  // `@c` takes byte 0 and the padding bytes 1 to 15, so `@e` lands on 16, where its type alone
  // would have put it on 4. It ends at 20, and the double's own alignment moves `@d` to 24 without
  // another padding member. `@g` follows at 32.
  EXPECT_EQ(member_offset(2), 16u);
  EXPECT_EQ(member_offset(3), 24u);
  EXPECT_EQ(member_offset(4), 32u);
  llvm::GlobalVariable* initial = module->getGlobalVariable(kProgramScopeInitName);
  ASSERT_TRUE(initial);
  // The padding member needs an initial value too, and it is zero. The values of the variables
  // after it shift by one, so the 3 of `@e` is at index 2.
  EXPECT_TRUE(initial->getInitializer()->getAggregateElement(1u)->isNullValue());
  EXPECT_EQ(llvm::cast<llvm::ConstantInt>(initial->getInitializer()->getAggregateElement(2u))->getZExtValue(), 3u);
}

TEST_F(ProgramScopePassTest, PointerBetweenVariablesPointsAtTheMember) {
  std::string result = gather(R"(
@a = addrspace(1) global i32 1
@p = addrspace(1) global i32 addrspace(1)* @a
define i32 @f() {
  %q = load i32 addrspace(1)*, i32 addrspace(1)* addrspace(1)* @p
  %v = load i32, i32 addrspace(1)* %q
  ret i32 %v
}
)");
  // The initial value of `@p` named `@a`, which is now member 0, so the constant must hold the
  // address of that member in the external structure and not that of a variable that has been
  // replaced.
  EXPECT_THAT(result, HasSubstr("@__vesl_psv_const_init = constant %__vesl_psv_struct { i32 1, i32 addrspace(1)* "
                                "getelementptr inbounds (%__vesl_psv_struct, %__vesl_psv_struct addrspace(1)* "
                                "@__vesl_psv_struct_ptr, i32 0, i32 0) }"));
}

// Block literals of blocks without captures are not needed on the GPU; globals of callable things are no variables,
// and neither is a variable defined elsewhere.
TEST_F(ProgramScopePassTest, BlocksFunctionPointersAndDeclarationsAreNoMembers) {
  std::string result = gather(R"(
%struct.__opencl_block_literal_generic = type { i32, i32, i8 addrspace(4)* }
@__block_literal_global = internal addrspace(1) constant { i32, i32, i8 addrspace(4)* } { i32 16, i32 8, i8 addrspace(4)* null }
@callback = addrspace(1) global void ()* @g
@literal = addrspace(1) global %struct.__opencl_block_literal_generic addrspace(4)* null
@elsewhere = external addrspace(1) global i32
@v = addrspace(1) global i32 2
define void @g() {
  ret void
}
define { i32, i32, i8 addrspace(4)* } addrspace(1)* @f() {
  %x = load i32, i32 addrspace(1)* @elsewhere
  store i32 %x, i32 addrspace(1)* @v
  ret { i32, i32, i8 addrspace(4)* } addrspace(1)* @__block_literal_global
}
)");
  // `@v` is the one member. The module defines other globals in the same address space, so a
  // wrongly gathered one would show up as a further field here.
  EXPECT_THAT(result, HasSubstr("%__vesl_psv_struct = type { i32 }"));
  // The block literal is not just left out of the structure: its uses become null.
  EXPECT_THAT(result, HasSubstr("ret { i32, i32, i8 addrspace(4)* } addrspace(1)* null"));
  // A global that is no member keeps its definition, and code that loads an external one keeps its
  // operand.
  EXPECT_THAT(result, HasSubstr("@callback = addrspace(1) global void ()* @g"));
  EXPECT_THAT(result, HasSubstr("load i32, i32 addrspace(1)* @elsewhere"));
}

// A global pointer to constant data moves the constant data to the global space, where it becomes a member like any
// variable; the kernel's constant parameter becomes a global one, and the replaced code is gone.
TEST_F(ProgramScopePassTest, PointerToConstantDataMovesItIntoTheStructure) {
  std::string result = gather(R"(
%opencl.sampler_t = type opaque
@table = addrspace(2) constant [2 x i32] [i32 10, i32 20]
@cursor = addrspace(1) global i32 addrspace(2)* getelementptr ([2 x i32], [2 x i32] addrspace(2)* @table, i32 0, i32 1)
@sampler = addrspace(2) constant %opencl.sampler_t addrspace(2)* null
@shared = addrspace(3) global i32 undef
declare void @llvm.memcpy.p0i8.p2i8.i64(i8* noalias nocapture writeonly, i8 addrspace(2)* noalias nocapture readonly, i64, i1 immarg)
define void @k(i32 addrspace(2)* %in, i32 addrspace(1)* %out) {
  %c = load i32 addrspace(2)*, i32 addrspace(2)* addrspace(1)* @cursor
  %v = load i32, i32 addrspace(2)* %c
  %w = load i32, i32 addrspace(2)* %in
  %s = add i32 %v, %w
  store i32 %s, i32 addrspace(1)* %out
  store i32 %s, i32 addrspace(3)* @shared
  %buffer = alloca [2 x i32]
  %to = bitcast [2 x i32]* %buffer to i8*
  call void @llvm.memcpy.p0i8.p2i8.i64(i8* %to, i8 addrspace(2)* bitcast ([2 x i32] addrspace(2)* @table to i8 addrspace(2)*), i64 8, i1 false)
  ret void
}
!opencl.kernels = !{!0}
!0 = !{void (i32 addrspace(2)*, i32 addrspace(1)*)* @k}
)");
  // `@table` is drawn in because the initial value of `@cursor` points into it. The type of
  // `@cursor` changes as well, from a pointer to constant memory to one to global memory, since
  // its target has moved.
  EXPECT_THAT(result, HasSubstr("%__vesl_psv_struct = type { [2 x i32], i32 addrspace(1)* }"));
  // Changing a parameter's type changes the function's type, so the kernel's signature and the
  // `opencl.kernels` metadata naming it must change together. The parameters lose their names on
  // the way and print as `%0` and `%1`.
  EXPECT_THAT(result, HasSubstr("define void @k(i32 addrspace(1)* %0, i32 addrspace(1)* %1)"));
  EXPECT_THAT(result, HasSubstr("!0 = !{void (i32 addrspace(1)*, i32 addrspace(1)*)* @k}"));
  // The name of the memcpy intrinsic encodes the address spaces of its pointers, so once the
  // source is global memory the call must go to the `p1i8` form.
  EXPECT_THAT(result, HasSubstr("call void @llvm.memcpy.p0i8.p1i8.i64"));
  // Samplers are in the constant address space too, but they are not data to be moved and stay
  // where they are.
  EXPECT_THAT(result, HasSubstr("@sampler = addrspace(2) constant %opencl.sampler_t addrspace(2)* null"));
  // Local memory does not join the structure either; the variable only becomes internal.
  EXPECT_THAT(result, HasSubstr("@shared = internal addrspace(3) global i32 undef"));
  // The initial value of `@cursor` is again an address inside the structure, as for a pointer to
  // any other member.
  EXPECT_THAT(result, HasSubstr("{ [2 x i32] [i32 10, i32 20], i32 addrspace(1)* getelementptr inbounds ("));
  // The percent sign matters: `@sampler` still prints a null pointer of this type, so the check is
  // limited to pointers followed by a named or numbered value.
  EXPECT_THAT(result, Not(HasSubstr("addrspace(2)* %")));
  // Covers the declaration as well as the call: the old form of the intrinsic must not linger
  // unused.
  EXPECT_THAT(result, Not(HasSubstr("p2i8")));
}

}  // namespace
}  // namespace quor

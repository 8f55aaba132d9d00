/*
 * Checks the declarations of the built-ins against the standard's OpenCL C header, by counting and
 * looking up the table entries, and by compiling small kernels. For the comparison, one function
 * parses the header and another has offer_every_record pass the records to a hook; both spell
 * overloads through signature(), so that equal overloads give equal text. The test then removes
 * the known differences from either side and requires equal sets. The hooks are static functions
 * that gather results in static members, which are read after the records have been offered. The
 * kernels go through the whole compiler and are judged by its status and log.
 */
#include <clang/AST/ASTContext.h>
#include <clang/Frontend/ASTUnit.h>
#include <clang/Lex/Preprocessor.h>
#include <clang/Sema/IdentifierResolver.h>
#include <clang/Tooling/Tooling.h>
#include <gmock/gmock.h>

#include <map>
#include <regex>
#include <set>

#include "compiler/opencl/frontend/builtin_lookup.h"
#include "compiler/opencl/frontend/prelude.h"
#include "compiler/opencl/tests/builtin_records.h"
#include "compiler/opencl/tests/job_fixture.h"

namespace quor {
namespace {

using testing::HasSubstr;

using Signatures = std::map<std::string, std::set<std::string>>;

// standard_signatures replaces the target by its position, index 4, so a new argument has to go
// behind it or that index has to change with it.
const std::vector<std::string> kStandardArguments = {"-x", "cl", "-cl-std=CL2.0", "-target", "spir64"};
// The standard extensions that the declarations know; the header's others add overloads of the same names.
constexpr const char* kKnownExtensions =
    "-cl-ext=-all,+cl_khr_fp16,+cl_khr_subgroups,+cl_khr_int64_base_atomics,+cl_khr_int64_extended_atomics,"
    "+cl_khr_global_int32_base_atomics,+cl_khr_global_int32_extended_atomics,+cl_khr_local_int32_base_atomics,"
    "+cl_khr_local_int32_extended_atomics,+cl_khr_3d_image_writes,+cl_khr_depth_images";

// A type as an overload sees it: canonical, without the qualifiers of the value itself. A struct is named without its
// keyword, as a typedef of an unnamed struct would be.
std::string spelling(clang::ASTContext& context, clang::QualType type) {
  // Only the outermost qualifiers go. The address space and constness behind a pointer remain,
  // which keeps overloads on const __global void * and const __local void * apart.
  std::string text = context.removeAddrSpaceQualType(type.getCanonicalType()).getUnqualifiedType().getAsString();
  constexpr std::string_view kStruct = "struct ";
  // A pointer to a struct also begins with the keyword and loses it here. The erasure is limited
  // to the start of the text.
  if (text.starts_with(kStruct)) text.erase(0, kStruct.size());
  return text;
}

// Gives text such as "void (int, __generic event_t *)". The entries of kDepartures and the
// erasures in the comparison are matched against exactly this form, down to the spaces, so a
// change here has to be made there as well.
std::string signature(clang::ASTContext& context, clang::QualType result, llvm::ArrayRef<clang::QualType> parameters) {
  std::string text = spelling(context, result) + " (";
  for (size_t index = 0; index < parameters.size(); ++index)
    text += (index ? ", " : "") + spelling(context, parameters[index]);
  return text + ")";
}

// Every overload that the standard's header declares, but those on double.
Signatures standard_signatures() {
  // The translation unit has no source of its own; the declarations come from the header that the
  // arguments include. The lambda runs on the spot to build those arguments from a copy, which
  // leaves the shared list untouched.
  std::unique_ptr<clang::ASTUnit> unit = clang::tooling::buildASTFromCodeWithArgs("", [] {
    std::vector<std::string> arguments = kStandardArguments;
    std::string header = QUOR_OPENCL_C_HEADER;
    // A target of no vendor, so that the header adds no extension of its own.
    arguments[4] = "x86_64-unknown-linux";
    // The header's own directory becomes an include path, cut at the last slash, so that headers
    // lying beside it are found. The extension list follows -Xclang because it is handed to the
    // compiler proper and not to the driver.
    arguments.insert(arguments.end(),
                     {"-Xclang", kKnownExtensions, "-I", header.substr(0, header.rfind('/')), "-include", header});
    return arguments;
  }());
  // An ASSERT macro returns without a value and cannot stand in a function that returns a map. The
  // failure is recorded here, and the check below returns an empty map before the null unit is
  // used.
  EXPECT_TRUE(unit);
  Signatures signatures;
  if (!unit) return signatures;
  clang::ASTContext& context = unit->getASTContext();
  for (clang::Decl* decl : context.getTranslationUnitDecl()->decls()) {
    auto* function = llvm::dyn_cast<clang::FunctionDecl>(decl);
    // Typedefs and other declarations that are no functions are passed over, as are functions
    // without a plain identifier, whose name could not be read below.
    if (!function || !function->getIdentifier()) continue;
    llvm::SmallVector<clang::QualType, 8> parameters;
    for (clang::ParmVarDecl* parameter : function->parameters()) parameters.push_back(parameter->getType());
    std::string text = signature(context, function->getReturnType(), parameters);
    // The search covers the whole signature, so an overload is left out when double appears as its
    // result or as any parameter, vectors of double included.
    if (text.find("double") != std::string::npos) continue;
    // The set merges repeated declarations of the same overload.
    signatures[function->getName().str()].insert(text);
  }
  return signatures;
}

// What the tables offer for each name, every record resolved against the prelude, whatever its gates.
struct TableReader {
  // Points to a local map of table_signatures and is usable only while that function runs. It has
  // to be set before the first record is offered, since the hook writes through it unchecked.
  static inline Signatures* signatures = nullptr;
  // Filled across a whole pass and never cleared by the hook. The comparison test reads it after
  // table_signatures has returned.
  static inline std::set<std::string> unresolved;  // The type strings that do not resolve.

  // Called once for each record offered. It ignores the gates, meaning the extension and version
  // that a record asks for, and turns the type strings into the text that the header's overloads
  // are compared with.
  static void hook(const clcc_extension_table&, clang::ASTContext& context, clang::Preprocessor&, clang::Scope*,
                   clang::IdentifierResolver&, const char* name, const clcc_builtin_overload* overload) {
    // Notes a string that does not resolve and still returns the null type, so the caller can go
    // on and collect the other failures of the same record.
    auto resolve = [&](const char* text) {
      clang::QualType type = clcc_builtin_parse_type(context, text);
      if (type.isNull()) unresolved.insert(text);
      return type;
    };
    clang::QualType result = resolve(overload->return_type);
    llvm::SmallVector<clang::QualType, 8> parameters;
    for (unsigned index = 0; index < overload->parameter_count(); ++index)
      parameters.push_back(resolve(overload->parameters[index]));
    // The check comes after all types have been resolved, so one record can report several bad
    // strings. A record with any null type is dropped, because spelling() needs real types.
    if (result.isNull() || std::any_of(parameters.begin(), parameters.end(), [](auto t) { return t.isNull(); })) return;
    (*signatures)[name].insert(signature(context, result, parameters));
  }
};

// The order matters: the map has to exist and be registered before the records are offered.
// offer_every_record puts the front end's own hook back afterwards, so later compiles in the same
// process are not affected.
Signatures table_signatures() {
  std::unique_ptr<clang::ASTUnit> unit = parse_prelude();
  EXPECT_TRUE(unit);
  Signatures signatures;
  if (!unit) return signatures;
  TableReader::signatures = &signatures;
  offer_every_record(*unit, TableReader::hook);
  return signatures;
}

// Where the declarations differ from the standard's header on purpose.
struct Departure {
  // The name of the built-in, used as the key into the signature maps.
  const char* name;
  // The overload as signature() spells it, compared character by character.
  const char* signature;
  bool in_tables;  // Only the tables have it; otherwise only the header.
};
// A replaced overload takes two kinds of entry, one for the header's form and one or more for the
// tables'. For get_fence, the header's form on __generic void * is set against three forms on
// const pointers to named address spaces. An entry has to match exactly one overload, so one that
// has become outdated fails the test instead of lingering.
constexpr Departure kDepartures[] = {
    // A pointer to non-const void converts to the const form.
    {"get_fence", "unsigned int (__generic void *)", false},
    // These make the query available to OpenCL C 1.2.
    {"get_fence", "unsigned int (const __global void *)", true},
    {"get_fence", "unsigned int (const __local void *)", true},
    {"get_fence", "unsigned int (const __private void *)", true},
    // The events of a work group stay in private memory.
    {"wait_group_events", "void (int, __generic event_t *)", false},
    {"wait_group_events", "void (int, __private event_t *)", true},
    // Read-write depth images take a sampler, and half values are not written to read-write 3D images.
    {"read_imagef", "float (__read_write image2d_depth_t, sampler_t, float __attribute__((ext_vector_type(2))))", true},
    {"read_imagef", "float (__read_write image2d_depth_t, sampler_t, int __attribute__((ext_vector_type(2))))", true},
    {"read_imagef", "float (__read_write image2d_array_depth_t, sampler_t, float __attribute__((ext_vector_type(4))))",
     true},
    {"read_imagef", "float (__read_write image2d_array_depth_t, sampler_t, int __attribute__((ext_vector_type(4))))",
     true},
    // The profiling query takes an enumeration of its one value.
    {"capture_event_profiling_info", "void (clk_event_t, int, __global void *)", false},
    {"capture_event_profiling_info", "void (clk_event_t, enum clk_profiling_info, __global void *)", true},
    {"write_imageh",
     "void (__read_write image3d_t, int __attribute__((ext_vector_type(4))), __fp16 "
     "__attribute__((ext_vector_type(4))))",
     false},
};

// Names that the standard's header does not declare as functions: the compiler's own and its vendor's, the width-5
// forms, the scalar forms of the aligned half loads and stores, and the reinterpretations, which the header makes
// macros.
bool own_name(const std::string& name) {
  // The width has to be followed by an underscore or the end of the name, so convert_half5_rtn
  // counts as an own name while convert_half4_rtn does not. The pattern for the aligned half forms
  // has to match the whole name, which keeps vloada_half3, a name of the standard, out of it.
  return name.starts_with("__") || name.starts_with("as_") || name.starts_with("oxu_") ||
         std::regex_match(name, std::regex("v(load|store)a_half(_rt[eznp])?")) ||
         std::regex_search(name, std::regex("_(char|uchar|short|ushort|int|uint|long|ulong|float|half)5(_|$)"));
}

TEST(BuiltinTableTest, EveryStandardNameHasTheStandardsOverloads) {
  // Both maps are edited in place below until only genuine disagreements could remain, so the
  // erasures have to come before the loop that compares them.
  Signatures standard = standard_signatures();
  Signatures tables = table_signatures();
  // Only the width-5 vectors, which the prelude does not declare, may fail to resolve.
  const std::regex width_five("(%4(\\*(!C)?%[0-9])?)?(char|uchar|short|ushort|int|uint|long|ulong|float|half)5");
  // The clock source exists where its extension is supported, which the reader's prelude does not define.
  TableReader::unresolved.erase("%4clock_source_oxu");
  // Reported one by one with the string itself, so a misspelled type in the tables shows up by its
  // text. Without this check its record would just be missing from the comparison.
  for (const std::string& text : TableReader::unresolved) EXPECT_TRUE(std::regex_match(text, width_five)) << text;
  ASSERT_FALSE(tables.empty());
  // smoothstep's scalar edges serve half vectors only.
  for (int width : {2, 3, 4, 8, 16}) {
    // Spelled as Clang prints an OpenCL vector. For width 4 the erased overload takes two scalar
    // floats and a vector of four and returns a vector of four.
    std::string vector = "float __attribute__((ext_vector_type(" + std::to_string(width) + ")))";
    // Requiring exactly one erasure proves that the header still declares the overload. An
    // exception that no longer applies would otherwise go unnoticed.
    EXPECT_EQ(standard["smoothstep"].erase(vector + " (float, float, " + vector + ")"), 1u) << width;
  }
  // The fast geometric functions are float only, as in the OpenCL C specification.
  for (const char* name : {"fast_distance", "fast_length", "fast_normalize"})
    EXPECT_EQ(std::erase_if(standard[name], [](const std::string& text) { return text.starts_with("__fp16"); }), 4u);
  // The pointer forms of the math functions take every address space in every version.
  for (const char* name : {"fract", "modf", "sincos", "frexp", "lgamma_r", "remquo"}) {
    // Twelve overloads for each of the three named address spaces make 36 per name. They are
    // counted while being removed, and the forms left over are then compared with the header like
    // those of other functions.
    EXPECT_EQ(std::erase_if(tables[name],
                            [](const std::string& text) {
                              // The text __constant contains none of these three names, so an
                              // overload on that address space would not be erased and would take
                              // part in the comparison.
                              return text.find("__global") != std::string::npos ||
                                     text.find("__local") != std::string::npos ||
                                     text.find("__private") != std::string::npos;
                            }),
              3 * 12u)
        << name;
  }
  // The atomics of OpenCL C 2.0 also take objects in the named address spaces, from OpenCL C 1.2 on, and the vector
  // loads and stores take them beside the generic pointer.
  for (auto& [name, overloads] : tables) {
    // One overload on an _Atomic type marks the whole name. Older atomics on plain integers, such
    // as atomic_add, have no such overload, so their __global and __local forms stay and are
    // compared.
    bool on_atomic_types = std::any_of(overloads.begin(), overloads.end(), [](const std::string& text) {
      return text.find("_Atomic") != std::string::npos;
    });
    // The prefixes also cover the half forms, such as vload_half4 and vstorea_half3.
    bool vector_data = name.starts_with("vload") || name.starts_with("vstore");
    if (!on_atomic_types && !vector_data) continue;
    // What stays are the forms on other address spaces, such as the generic pointer, and these
    // must equal the header's. For vload the __constant forms remain as well.
    std::erase_if(overloads, [](const std::string& text) {
      return text.find("__global") != std::string::npos || text.find("__local") != std::string::npos ||
             text.find("__private") != std::string::npos;
    });
  }
  for (const Departure& departure : kDepartures) {
    // The flag picks the side that has the overload, and erasing it there makes both sides equal
    // at this point.
    Signatures& side = departure.in_tables ? tables : standard;
    // A name missing from the map gives an empty set and a count of 0, so it fails in the same way
    // as a changed signature.
    EXPECT_EQ(side[departure.name].erase(departure.signature), 1u) << departure.name << ": " << departure.signature;
  }
  for (const auto& [name, overloads] : tables) {
    if (own_name(name)) {
      // The compiler's own names must not be names of the header. If one were, skipping it here
      // would hide its overloads from the comparison.
      EXPECT_FALSE(standard.count(name)) << name;
      continue;
    }
    // Stops the test at the first unknown name, because the lookup below would otherwise add an
    // empty entry to the map and report a confusing difference.
    ASSERT_TRUE(standard.count(name)) << name << " is not a standard name";
    // The sets are compared as a whole, so an overload that is missing from the tables fails just
    // like a surplus one.
    EXPECT_EQ(overloads, standard[name]) << name;
  }
}

// Every record of every name, counted as the callbacks offer them.
struct RecordCounter {
  // These counters start at zero and are not reset by the hook, so the expected totals hold for a
  // single pass over the tables.
  static inline std::set<std::string> names;
  static inline unsigned records = 0;
  // Records that ask for the half extension.
  static inline unsigned half = 0;
  // Records whose extension text is the word invalid. They are offered here because
  // offer_every_record passes over the gates.
  static inline unsigned invalid = 0;

  static void hook(const clcc_extension_table&, clang::ASTContext&, clang::Preprocessor&, clang::Scope*,
                   clang::IdentifierResolver&, const char* name, const clcc_builtin_overload* overload) {
    names.insert(name);
    ++records;
    // A record without an extension has a null pointer, and a string_view must not be built from
    // null.
    const std::string_view extension = overload->extension ? overload->extension : "";
    // The comparison yields 0 or 1, which is added directly.
    half += extension == "cl_khr_fp16";
    invalid += extension == "invalid";
  }
};

// Pins the exact totals, so that a record lost or doubled in an edit of the tables is noticed even
// where the comparison with the header does not look, as with the compiler's own names. Adding or
// removing a built-in means updating these numbers.
TEST(BuiltinTableTest, TablesHoldEveryNameAndRecord) {
  std::unique_ptr<clang::ASTUnit> unit = parse_prelude();
  ASSERT_TRUE(unit);
  offer_every_record(*unit, RecordCounter::hook);
  const clcc_builtin_name_tables& tables = clcc_builtin_names();
  // The four tables together have as many entries as the hook sees distinct names below. A name
  // entered twice would raise this sum but not the number of names.
  EXPECT_EQ(tables.general.size() + tables.convert.size() + tables.convert_uchar.size() + tables.wide.size(), 1095u);
  EXPECT_EQ(RecordCounter::names.size(), 1095u);
  EXPECT_EQ(RecordCounter::records, 14073u);
  EXPECT_EQ(RecordCounter::half, 2097u);
  EXPECT_EQ(RecordCounter::invalid, 657u);
}

// The callback of every name is found by that name alone.
TEST(BuiltinTableTest, MatchersAnswerTheirOwnNamesOnly) {
  const clcc_builtin_name_tables& tables = clcc_builtin_names();
  for (const clcc_builtin_entry& entry : tables.general) {
    // Zero-filled, with the copy limited to one byte less than its size, so the text stays
    // terminated. The character appended below needs a terminator behind it too, which holds for
    // keys of up to 98 characters.
    char buffer[100] = {};
    std::strncpy(buffer, entry.key, sizeof buffer - 1);
    EXPECT_EQ(clcc_builtin_match(buffer), entry.callback) << entry.key;
    // The matcher for the wide table must not answer a general name. The loop over the wide
    // entries checks the same separation from the other side.
    EXPECT_EQ(clcc_builtin_match_64(buffer), nullptr) << entry.key;
    // Overwrites the terminator, and the zero bytes behind it end the longer text. A matcher that
    // compared only the length of the key would accept it.
    buffer[std::strlen(buffer)] = '!';  // No name has it, so the longer text is no name.
    EXPECT_EQ(clcc_builtin_match(buffer), nullptr) << entry.key;
  }
  for (const clcc_builtin_entry& entry : tables.wide) {
    EXPECT_EQ(clcc_builtin_match_64(entry.key), entry.callback) << entry.key;
    EXPECT_EQ(clcc_builtin_match(entry.key), nullptr) << entry.key;
  }
  // Near misses: names cut short by one character, a name with one too many, and prefixes of
  // conversions without a complete type. A matcher that branches on length or on a prefix has to
  // compare the rest as well.
  for (const char* name : {"", "get_global_i", "barrie", "barrierr", "convert_", "convert_uchar_", "convert_uchar1"})
    EXPECT_EQ(clcc_builtin_match(name), nullptr) << name;
}

// Takes its job, the recreate() call and the log from the fixture and exists to give these tests a
// name of their own.
class BuiltinDeclarationTest : public JobFixture {};

// One compile of one small program, with the device and language version that decide which
// overloads it may see.
struct Case {
  const char* source;
  // The language version given here decides which names exist: popcount is unknown under
  // -cl-std=CL1.1, while ctz and the work-group barrier compile under -cl-std=CL2.0.
  const char* options;
  // Some declarations exist for one pointer width only: get_global_id compiles for 64 bits and is
  // an unknown function for 32.
  uint32_t address_bits;
  const char* error;  // Null: the source compiles.
};

// The expected messages tell apart how a call can fail. A name with no overload for this version
// or device is an implicit declaration. A name whose overloads do not fit the arguments has no
// matching function. An overload that fits but belongs to an extension not enabled at that point
// is reported with the extension it requires.
TEST_F(BuiltinDeclarationTest, CompilesAdmitTheirOverloads) {
  const Case cases[] = {
      {"_Static_assert(sizeof(get_global_id(0)) == 8, \"\"); kernel void k(global int* a) { a[get_global_id(0)] = 1; }",
       "", 64, nullptr},
      {"kernel void k(global int* a) { a[get_global_id(0)] = 1; }", "", 32,
       "implicit declaration of function 'get_global_id' is invalid in OpenCL"},
      {"kernel void k(global int* a) { a[0] = get_work_dim() + get_local_linear_id(); }", "-cl-std=CL2.0", 64, nullptr},
      {"kernel void k(global int* a) { a[0] = get_local_linear_id(); }", "", 64,
       "implicit declaration of function 'get_local_linear_id'"},
      {"kernel void k(global int* a) { a[0] = work_group_all(a[1]); }", "", 64, nullptr},
      {"#pragma OPENCL EXTENSION cl_khr_fp16 : enable\nkernel void k(global half* a) { a[0] = "
       "work_group_reduce_add(a[1]); }",
       "-cl-std=CL2.0", 64, nullptr},
      {"kernel void k(global float* a) { a[0] = work_group_broadcast(a[1], 1, 2); }", "-cl-std=CL2.0", 64, nullptr},
      {"kernel void k(global float4* a) { a[0] = work_group_broadcast(a[1], 1); }", "-cl-std=CL2.0", 64,
       "no matching function for call to 'work_group_broadcast'"},
      {"kernel void k(global int* a) { barrier(CLK_LOCAL_MEM_FENCE); mem_fence(CLK_GLOBAL_MEM_FENCE); }",
       "-cl-std=CL1.1", 64, nullptr},
      {"kernel void k() { work_group_barrier(CLK_LOCAL_MEM_FENCE); }", "", 64,
       "implicit declaration of function 'work_group_barrier'"},
      {"kernel void k() { work_group_barrier(1); work_group_barrier(1, memory_scope_device); }", "-cl-std=CL2.0", 64,
       nullptr},
      {"kernel void k() { atomic_work_item_fence(1, memory_order_relaxed, memory_scope_device); }", "", 64,
       "implicit declaration of function 'atomic_work_item_fence'"},
      {"kernel void k(global int* a) { a[0] = get_fence(a); }", "", 64, nullptr},
      {"kernel void k(global int* a) { a[0] = get_fence(a); }", "-cl-std=CL1.1", 64,
       "implicit declaration of function 'get_fence'"},
      {"kernel void k(global uint4* a) { int4 r = __opencl_binop_and(a[0], a[1]); "
       "_Static_assert(__builtin_types_compatible_p(__typeof__(__opencl_binop_or(a[0], a[1])), int4), \"\"); }",
       "", 64, nullptr},
      {"kernel void k(global float4* a) { __opencl_binop_and(a[0], a[1]); }", "", 64,
       "no matching function for call to '__opencl_binop_and'"},
      {"void barrier(int x) {} kernel void k() { barrier(1); }", "", 64, nullptr},
      {"kernel void k(global float4* a, global int4* b) { b[0] = convert_int4_sat_rte(a[0]); }", "", 64, nullptr},
      {"kernel void k(global int* a) { a[0] = convert_float_sat(a[1]); }", "", 64,
       "implicit declaration of function 'convert_float_sat'"},
      {"kernel void k(global int* a) { a[0] = convert_uchar5(a[1]); }", "", 64,
       "implicit declaration of function 'convert_uchar5'"},
      {"kernel void k(global int* a) { a[0] = convert_half5_rtn(a[1]); }", "", 64,
       "implicit declaration of function 'convert_half5_rtn'"},
      {"#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n"
       "kernel void k(global float8* a, global ulong8* b, global int16* c) { b[0] = convert_ulong8_rte(a[0]);"
       " c[0] = convert_int16(convert_half16_rtn(c[1])); }",
       "", 64, nullptr},
      {"kernel void k(global float* a, global uchar4* b, global char3* c, global int4* d) {"
       " d[0] = (int4)(as_int(a[0]), as_int(b[0]), as_int(c[0]), 0); d[1] = as_int4(as_int3(d[2])); }",
       "", 64, nullptr},
      {"kernel void k(global char* a, global int* b) { b[0] = as_int(a[0]); }", "", 64,
       "Argument and result of function 'as_int' must have the same bitwidth"},
      {"kernel void k(global int4* a, global long* b) { b[0] = as_long(a[0]); }", "", 64,
       "no matching function for call to 'as_long'"},
      {"kernel void k(global long* a, global ulong* b) { b[0] = as_ulong(as_size_t(a[0])); }", "", 64, nullptr},
      {"kernel void k(global long* a, global ulong* b) { b[0] = as_size_t(a[0]); }", "", 32,
       "implicit declaration of function 'as_size_t'"},
      {"kernel void k(global int* a) { a[0] = __sizeof5(a[1]); }", "", 64, nullptr},
      {"kernel void k(global uint* a) { a[0] = popcount(a[1]); }", "-cl-std=CL1.1", 64,
       "implicit declaration of function 'popcount'"},
      {"kernel void k(global uint* a) { a[0] = popcount(a[1]); }", "", 64, nullptr},
      {"kernel void k(global uint* a) { a[0] = ctz(a[1]); }", "", 64, "implicit declaration of function 'ctz'"},
      {"kernel void k(global uint* a) { a[0] = ctz(a[1]) + abs_diff(a[1], a[2]) + upsample((ushort)1, (ushort)2); }",
       "-cl-std=CL2.0", 64, nullptr},
      {"kernel void k(global uint4* a) { a[0] = max(a[1], 3u) + clamp(a[2], 1u, 2u) + select(a[1], a[2], a[3]); }", "",
       64, nullptr},
      {"#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n"
       "kernel void k(global half4* a, global short4* b, global int* c) { b[0] = isless(a[0], a[1]);"
       " c[0] = isless(a[0].x, a[1].x) + any(b[0]); a[2] = smoothstep((half)0, (half)1, a[3]); }",
       "", 64, nullptr},
      {"kernel void k(global float4* a, global float* b) { b[0] = dot(a[0], a[1]) + fast_length(a[2]); }", "", 64,
       nullptr},
      {"kernel void k(global float4* a, local float4* b) { a[0] = fract(a[1], b) + ldexp(a[2], 3) + ldexp(a[2], "
       "(int4)(1)) + sin(a[3]) + half_sin(a[3]) + native_powr(a[1], a[2]) + fmax(a[1], 2.0f); }",
       "", 64, nullptr},
      {"kernel void k(global float* a) { int e; float i; a[0] = frexp(a[1], &e) + modf(a[2], &i) + nan(1u); }", "", 64,
       nullptr},
      {"kernel void k(global float* a) { int q; a[0] = remquo(a[1], a[2], &q) + ilogb(a[3]); }", "-cl-std=CL2.0", 64,
       nullptr},
      {"kernel void k(global int* a, local uint* b, global float* c) { a[0] = atomic_add(a, 1) + atomic_inc(b) +"
       " atomic_cmpxchg(a, 1, 2) + (int)atomic_xchg(c, 1.0f); }",
       "", 64, nullptr},
      {"kernel void k(global float* a) { atomic_add(a, 1.0f); }", "", 64, "call to 'atomic_add'"},
      {"kernel void k(global atomic_int* a) { atomic_fetch_add(a, 1); }", "", 64,
       "implicit declaration of function 'atomic_fetch_add'"},
      {"kernel void k(global atomic_int* a) { atomic_fetch_add_explicit(a, 1, memory_order_relaxed, "
       "memory_scope_device); }",
       "-cl-std=CL2.0", 64, nullptr},
      {"kernel void k(global atomic_int* a, local atomic_uint* b, global int* c) { int e = 0;"
       " c[0] = atomic_load(b) + atomic_compare_exchange_strong(a, &e, 1) + atomic_flag_test_and_set(a);"
       " generic atomic_uint* g = b; c[1] = atomic_load_explicit(g, memory_order_acquire);"
       " atomic_flag_clear_explicit(a, memory_order_release, memory_scope_device); }",
       "-cl-std=CL2.0", 64, nullptr},
      {"kernel void k(global atomic_uintptr_t* a, global uintptr_t* b) { b[0] = atomic_fetch_add(a, (ptrdiff_t)1); }",
       "-cl-std=CL2.0", 64, nullptr},
      {"kernel void k(global long* a) { atom_add(a, 1); }", "", 64,
       "use of declaration 'atom_add' requires cl_khr_int64_base_atomics extension to be enabled"},
      {"#pragma OPENCL EXTENSION cl_khr_int64_base_atomics : enable\nkernel void k(global long* a) { atom_add(a, 1); }",
       "", 64, nullptr},
      // Sub-groups are a core feature of OpenCL C 2.0.
      {"kernel void k(global int* a) { a[0] = sub_group_reduce_add(a[1]) + get_sub_group_size(); }", "-cl-std=CL2.0",
       64, nullptr},
      {"kernel void k(global short* a) { a[0] = as_short(as_half(a[1])); }", "", 64,
       "use of declaration 'as_half' requires cl_khr_fp16 extension to be enabled"},
      {"#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n"
       "kernel void k(global short* a) { a[0] = as_short(as_half(a[1])); }",
       "", 64, nullptr},
      {"#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n#pragma OPENCL EXTENSION cl_khr_fp16 : disable\n"
       "kernel void k(global short* a) { a[0] = as_short(as_half(a[1])); }",
       "", 64, "requires cl_khr_fp16 extension to be enabled"},
      {"kernel void k(global short* a) { a[0] = as_short(as_half(a[1]));\n}\n"
       "#pragma OPENCL EXTENSION cl_khr_fp16 : enable\n",
       "", 64, "requires cl_khr_fp16 extension to be enabled"},
      {"kernel void k(global float* a, local float* b, constant float* c) { float p[4];"
       " vstore4(vload4(0, a) + vload4(1, b) + vload4(0, c) + vload4(0, p), 0, a);"
       " vstore_half4_rtz(vload_half4(0, (global half*)a), 1, (global half*)a); }",
       "", 64, nullptr},
      {"kernel void k(global float* a) { float4 v = vload4(0, (generic float*)a); }", "-cl-std=CL2.0", 64, nullptr},
      {"kernel void k(global half* a) { vload2(0, a); }", "", 64,
       "use of declaration 'vload2' requires cl_khr_fp16 extension to be enabled"},
      {"kernel void k(global float* a) { vload5(0, a); }", "", 64, "implicit declaration of function 'vload5'"},
      {"kernel void k(global float4* a) { a[0] = vload4(0, (global float*)a); }", "", 32, nullptr},
      {"kernel void k(global int* a, local int* b) { event_t e = async_work_group_copy(b, a, 4, 0);"
       " wait_group_events(1, &e); prefetch(a, 4); a[0] = shuffle2(a[0], a[1], 1u) + b[0]; }",
       "", 64, "call to 'shuffle2'"},
      {"kernel void k(global int4* a, local int4* b) { event_t e = async_work_group_strided_copy(b, a, 4, 2, 0);"
       " wait_group_events(1, &e); a[0] = shuffle(a[1], (uint4)(3, 2, 1, 0)); }",
       "", 32, nullptr},
      {"kernel void k(global float3* a) { a[0] = shuffle(a[1], (uint3)(0)); }", "", 64,
       "no matching function for call to 'shuffle'"},
      {"kernel void k() { printf(\"%d\\n\", 1); }", "", 64, nullptr},
      {"kernel void k() { printf(\"%d\\n\", 1); }", "-cl-std=CL1.1", 64,
       "use of declaration 'printf' requires cl_oxu_printf extension to be enabled"},
      {"kernel void k(read_only image2d_t i, sampler_t s, global float4* a) { a[0] = read_imagef(i, s, (float2)(0));"
       " a[1] = (float4)(get_image_width(i)); }",
       "-cl-std=CL1.1", 64, nullptr},
      {"kernel void k(read_only image2d_t i, global float4* a) { a[0] = read_imagef(i, (int2)(0)); }", "-cl-std=CL1.1",
       64, "no matching function for call to 'read_imagef'"},
      {"kernel void k(read_only image1d_t i, global int* a) { a[0] = get_image_width(i); }", "-cl-std=CL1.1", 64,
       "no matching function for call to 'get_image_width'"},
      {"kernel void k(write_only image3d_t i) { write_imagef(i, (int4)(0), (float4)(1)); }", "", 64,
       "requires cl_khr_3d_image_writes extension to be enabled"},
      {"kernel void k(write_only image3d_t i, read_only image2d_array_t a, global int4* d) {"
       " write_imagef(i, (int4)(0), (float4)(1)); write_imageh(i, (int4)(0), (half4)(1));"
       " d[0] = get_image_dim(i); d[1].xy = get_image_dim(a); d[2].x = get_image_array_size(a); }",
       "-cl-std=CL2.0", 64, nullptr},
      {"kernel void k(read_only image2d_t i, sampler_t s, global float4* a) { a[0] = (float4)(read_imageh(i, "
       "(int2)(0)).x); "
       "a[1] = (float4)(read_imageh(i, s, (int2)(0)).x); }",
       "", 64, "use of declaration 'read_imageh' requires cl_khr_fp16 extension to be enabled"},
      {"kernel void k(read_write image2d_depth_t i, sampler_t s, global float* a) { a[0] = read_imagef(i, s, "
       "(float2)(0)); }",
       "-cl-std=CL2.0", 64, nullptr},
      {"kernel void k(read_write image2d_t i) { write_imagef(i, (int2)(0), (float4)(get_image_width(i))); }",
       "-cl-std=CL2.0", 64, nullptr},
      {"kernel void k(global int* a) { a[0] = is_valid_event(create_user_event()); }", "", 64,
       "implicit declaration of function 'create_user_event'"},
      {"kernel void k(global size_t* a, global int* b) { size_t g[2] = {a[0], a[1]}; ndrange_t r = ndrange_2D(g);"
       " ndrange_t s = ndrange_1D(a[0], a[1], a[2]); clk_event_t e = create_user_event(); clk_event_t m;"
       " b[0] = enqueue_marker(get_default_queue(), 1, &e, &m); capture_event_profiling_info(m,"
       " CLK_PROFILING_COMMAND_EXEC_TIME, a); release_event(e); }",
       "-cl-std=CL2.0", 64, nullptr},
      {"kernel void k(global size_t* a) { ndrange_t r = ndrange_2D(a); }", "-cl-std=CL2.0", 64,
       "no matching function for call to 'ndrange_2D'"},
      {"#pragma OPENCL EXTENSION cl_oxu_integer_dot_product_int8 : enable\n"
       "kernel void k(global char4* a, global int* b) { b[0] = oxu_dot(a[0], a[1]); }",
       "", 64, nullptr},
      {"#pragma OPENCL EXTENSION cl_oxu_integer_dot_product_int8 : enable\n"
       "kernel void k(global char4* a, global uchar4* c, global int* b) { b[0] = oxu_dot(a[0], c[0]); }",
       "", 64, "call to 'oxu_dot'"},
      {"#pragma OPENCL EXTENSION cl_oxu_integer_dot_product_accumulate_int8 : enable\n"
       "kernel void k(global short2* a, global int* b) { b[0] = oxu_dot_acc(a[0], a[1], 1); }",
       "", 64, "implicit declaration of function 'oxu_dot_acc'"},  // The device has no accumulating dot products.
      {"#pragma OPENCL EXTENSION cl_oxu_matrix_multiply : enable\n"
       "kernel void k(global half2* a, global float* b) { b[0] = oxu_matrix_multiply_af0_bf0(a[0], a[1], 1.0f); }",
       "", 64, "requires cl_oxu_matrix_multiply extension to be enabled"},
      {"kernel void k(global int* a) { a[0] = *__get_printf_buffer() + __rs_native_powr(1.0f, 2.0f); }", "", 32,
       "implicit declaration of function '__get_printf_buffer'"},
      // A name that nothing calls before the program declares it is the program's own.
      {"int clamp(int x) { return x + 1; }\nconstant float sin = 2.0f;\n"
       "kernel void k(global int* a) { a[0] = clamp(a[1]) + (int)sin + max(a[2], a[3]); }",
       "", 64, nullptr},
  };
  for (const Case& c : cases) {
    // A new job for each case, since the address width is fixed when the job is created. It also
    // keeps the log of one compile from satisfying the check of the next.
    recreate({CLCC_DEVICE_KIND_GPU, c.address_bits, CLCC_DEFAULT_PRODUCT});
    int32_t status = clcc_compile(job, c.source, c.options, 0, nullptr, nullptr);
    if (!c.error) {
      // The source and log are printed on failure, because the table gives the cases no names.
      EXPECT_EQ(status, CLCC_SUCCESS) << c.source << "\n" << log();
    } else {
      // The status is checked along with the message, so a program that compiles with a mere
      // warning of the same wording does not pass.
      EXPECT_EQ(status, CLCC_COMPILE_PROGRAM_FAILURE) << c.source;
      // The expected text is a fragment, which leaves out the source position and the rest of the
      // diagnostic.
      EXPECT_THAT(log(), HasSubstr(c.error)) << c.source;
    }
  }
}

}  // namespace
}  // namespace quor

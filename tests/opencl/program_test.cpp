/*
 * Takes OpenCL programs through their life: made from source or from a binary, built, or compiled
 * and linked, and then asked for their status, log, options, kernels and binary. The fixture holds
 * the programs and wraps the build queries, so a test mostly makes a call and then compares the
 * state it left behind. Failures are checked as closely as successes, in the error code of the
 * call and also in the status and log that the program keeps. The binary tests read a program's
 * binary out and feed it back whole, cut, altered or replaced by other bytes. No kernel is run
 * here.
 */
#include <CL/cl_ext.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "cl_test.h"

namespace quor::test {
namespace {

// The tests rely on there being two kernels, on their order, which the list "fill;twice" repeats,
// and on there being no program-scope variable.
constexpr const char* kSource = R"(
kernel void fill(global int* out, int value) { out[0] = value; }
kernel void twice(global int* data) { data[1] *= 2; }
)";

// Owns the programs of a test: whatever is put in programs_ is released once in TearDown, before
// the base class clears up.
class Program : public ContextTest {
 protected:
  void TearDown() override {
    for (cl_program program : programs_) clReleaseProgram(program);
    ContextTest::TearDown();
  }
  // Null lengths mean that the source ends at its null. The program is put in programs_, so the
  // caller must not release it.
  cl_program from_source(const char* source) {
    cl_int error = CL_OUT_OF_RESOURCES;
    cl_program program = clCreateProgramWithSource(context_, 1, &source, nullptr, &error);
    EXPECT_EQ(error, CL_SUCCESS);
    programs_.push_back(program);
    return program;
  }
  // Asks twice, first for the size and then for the text. The size counts the ending null, which
  // is cut off; a size of 0 gives an empty string.
  std::string build_info_text(cl_program program, cl_program_build_info name) {
    size_t size = 0;
    EXPECT_EQ(clGetProgramBuildInfo(program, the_device(), name, 0, nullptr, &size), CL_SUCCESS);
    std::string text(size, '\0');
    EXPECT_EQ(clGetProgramBuildInfo(program, the_device(), name, size, text.data(), nullptr), CL_SUCCESS);
    return text.substr(0, size ? size - 1 : 0);
  }
  cl_build_status build_status(cl_program program) {
    cl_build_status status = 0;
    EXPECT_EQ(clGetProgramBuildInfo(program, the_device(), CL_PROGRAM_BUILD_STATUS, sizeof status, &status, nullptr),
              CL_SUCCESS);
    return status;
  }
  cl_program_binary_type binary_type(cl_program program) {
    cl_program_binary_type type = 0;
    EXPECT_EQ(clGetProgramBuildInfo(program, the_device(), CL_PROGRAM_BINARY_TYPE, sizeof type, &type, nullptr),
              CL_SUCCESS);
    return type;
  }

  // Programs that a test makes by another way than from_source, by linking or from a binary, have
  // to be added by hand.
  std::vector<cl_program> programs_;
};

TEST_F(Program, KeepsItsSourceJoined) {
  const char* strings[] = {"ab", "cdef"};
  // A length of 0 takes the string up to its null and 3 takes three characters, so "ab" and "cde"
  // join to "abcde".
  const size_t lengths[] = {0, 3};
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_program program = clCreateProgramWithSource(context_, 2, strings, lengths, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  programs_.push_back(program);
  EXPECT_EQ(answer_text(clGetProgramInfo, program, CL_PROGRAM_SOURCE), "abcde");
  EXPECT_EQ(answer<cl_uint>(clGetProgramInfo, program, CL_PROGRAM_NUM_DEVICES), 1u);
  EXPECT_EQ(answer<cl_device_id>(clGetProgramInfo, program, CL_PROGRAM_DEVICES), the_device());
  EXPECT_EQ(answer<cl_context>(clGetProgramInfo, program, CL_PROGRAM_CONTEXT), context_);
  EXPECT_EQ(build_status(program), CL_BUILD_NONE);
  size_t kernels = 0;
  // The kernels are known only after a build, so asking for their number now is an error rather
  // than 0.
  EXPECT_EQ(clGetProgramInfo(program, CL_PROGRAM_NUM_KERNELS, sizeof kernels, &kernels, nullptr),
            CL_INVALID_PROGRAM_EXECUTABLE);
  EXPECT_EQ(answer_bytes(clGetProgramInfo, program, CL_PROGRAM_IL).size(), 0u);

  // A null among the strings is refused, and so is a count of 0 below, even though the array given
  // with it is good.
  const char* with_null[] = {"a", nullptr};
  EXPECT_EQ(clCreateProgramWithSource(context_, 2, with_null, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  EXPECT_EQ(clCreateProgramWithSource(context_, 0, strings, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  cl_device_id device = the_device();
  // The driver is expected to have no built-in kernels, so a request for one by name fails.
  EXPECT_EQ(clCreateProgramWithBuiltInKernels(context_, 1, &device, "anything", &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
}

TEST_F(Program, BuildsAndNamesItsKernels) {
  cl_program program = from_source(kSource);
  ASSERT_EQ(clBuildProgram(program, 0, nullptr, "-cl-fast-relaxed-math", nullptr, nullptr), CL_SUCCESS)
      << build_info_text(program, CL_PROGRAM_BUILD_LOG);
  EXPECT_EQ(build_status(program), CL_BUILD_SUCCESS);
  EXPECT_EQ(binary_type(program), cl_program_binary_type{CL_PROGRAM_BINARY_TYPE_EXECUTABLE});
  EXPECT_EQ(build_info_text(program, CL_PROGRAM_BUILD_OPTIONS), "-cl-fast-relaxed-math");
  EXPECT_EQ(answer<size_t>(clGetProgramInfo, program, CL_PROGRAM_NUM_KERNELS), 2u);
  EXPECT_EQ(answer_text(clGetProgramInfo, program, CL_PROGRAM_KERNEL_NAMES), "fill;twice");
  // Starts at 1, so the 0 expected below must have been written by the call.
  size_t globals = 1;
  EXPECT_EQ(clGetProgramBuildInfo(program, the_device(), CL_PROGRAM_BUILD_GLOBAL_VARIABLE_TOTAL_SIZE, sizeof globals,
                                  &globals, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(globals, 0u);
}

// The failed build leaves its traces in the program: an error status, no binary type, and a log
// that names the unknown identifier.
TEST_F(Program, AFailedBuildKeepsItsLog) {
  cl_program program = from_source("kernel void broken(global int* out) { out[0] = undeclared; }");
  EXPECT_EQ(clBuildProgram(program, 0, nullptr, nullptr, nullptr, nullptr), CL_BUILD_PROGRAM_FAILURE);
  EXPECT_EQ(build_status(program), CL_BUILD_ERROR);
  EXPECT_EQ(binary_type(program), cl_program_binary_type{CL_PROGRAM_BINARY_TYPE_NONE});
  EXPECT_NE(build_info_text(program, CL_PROGRAM_BUILD_LOG).find("undeclared"), std::string::npos);
  size_t size = 0;
  // The size of the global variables exists only for a program that was built, so this query fails
  // where those for status and log succeed.
  EXPECT_EQ(clGetProgramBuildInfo(program, the_device(), CL_PROGRAM_BUILD_GLOBAL_VARIABLE_TOTAL_SIZE, sizeof size,
                                  &size, nullptr),
            CL_INVALID_PROGRAM);
}

// A bad option fails the call with the error of its mode, and the log says why.
TEST_F(Program, ABadOptionFailsTheCallOfItsModeWithItsLogLine) {
  // Tells which call gets the row's options; each of the three has its own error code for bad
  // options.
  enum class Call { Build, Compile, Link };
  struct Row {
    Call call;
    const char* options;
    cl_int error;
    const char* log_line;
  };
  const Row rows[] = {
      {Call::Build, "-cl-unknown", CL_INVALID_BUILD_OPTIONS, "error: unknown OpenCL C option '-cl-unknown'"},
      {Call::Build, "-cl-std=CL1.2 -cl-uniform-work-group-size", CL_INVALID_BUILD_OPTIONS,
       "error: OpenCL C option '-cl-uniform-work-group-size' requires at least OpenCL C 2.0"},
      {Call::Compile, "-create-library", CL_INVALID_COMPILER_OPTIONS,
       "error: unknown compile option '-create-library'"},
      {Call::Compile, "-cl-std=CL3.5", CL_INVALID_COMPILER_OPTIONS,
       "error: unsupported OpenCL C version 'CL3.5' (currently supported: 'CL1.1', 'CL1.2' and 'CL2.0')"},
      {Call::Link, "-Werror", CL_INVALID_LINKER_OPTIONS, "error: unknown link option '-Werror'"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.options);
    // A new program for each row, so that the status and log cannot come from the row before.
    cl_program program = from_source(kSource);
    // No row expects CL_SUCCESS, so a call that leaves this untouched fails the comparison below.
    cl_int error = CL_SUCCESS;
    switch (row.call) {
      case Call::Build: error = clBuildProgram(program, 0, nullptr, row.options, nullptr, nullptr); break;
      case Call::Compile:
        error = clCompileProgram(program, 0, nullptr, row.options, 0, nullptr, nullptr, nullptr, nullptr);
        break;
      case Call::Link: {
        // The link needs a compiled input. This compile has no options, so the row's bad option is
        // met only by the link.
        ASSERT_EQ(clCompileProgram(program, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
        cl_program linked = clLinkProgram(context_, 0, nullptr, row.options, 1, &program, nullptr, nullptr, &error);
        if (linked) programs_.push_back(linked);
        // The log and status of a failed link belong to the program that clLinkProgram returns,
        // not to its input, so the checks below must look at that one. If it is null, the ASSERT
        // below ends the test.
        program = linked;
        break;
      }
    }
    EXPECT_EQ(error, row.error);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(build_status(program), CL_BUILD_ERROR);
    // The newline is part of the search, so the message must reach the end of its line and not run
    // on.
    EXPECT_NE(build_info_text(program, CL_PROGRAM_BUILD_LOG).find(std::string(row.log_line) + "\n"), std::string::npos)
        << build_info_text(program, CL_PROGRAM_BUILD_LOG);
  }
}

// What the compiler writes when a kernel cannot be made joins the program's log, however much it grows.
TEST_F(Program, AKernelThatCannotBeMadeSaysWhyInTheLog) {
  cl_program program = from_source(kSource);
  ASSERT_EQ(clBuildProgram(program, 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
  constexpr int kAttempts = 20;
  std::string expected;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    cl_int error = CL_SUCCESS;
    EXPECT_EQ(clCreateKernel(program, "missing", &error), nullptr);
    EXPECT_EQ(error, CL_INVALID_KERNEL_NAME);
    expected += "error: invalid kernel name 'missing'\n";
    // The whole log is compared, not searched: the good build left it empty, and each failed
    // clCreateKernel adds one line of 37 bytes, 740 after 20 attempts.
    EXPECT_EQ(build_info_text(program, CL_PROGRAM_BUILD_LOG), expected);
  }
}

TEST_F(Program, RebuildsFromItsOwnBinary) {
  cl_program built = from_source(kSource);
  ASSERT_EQ(clBuildProgram(built, 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
  // The answer holds one size for each device, and the program has a single device.
  const auto size = answer<size_t>(clGetProgramInfo, built, CL_PROGRAM_BINARY_SIZES);
  ASSERT_GT(size, 0u);
  std::vector<unsigned char> binary(size);
  unsigned char* pointers[] = {binary.data()};
  // The caller supplies the memory: the call takes an array with one pointer for each device and
  // writes the binary to where it points, so the vector must have its full size beforehand.
  ASSERT_EQ(clGetProgramInfo(built, CL_PROGRAM_BINARIES, sizeof pointers, pointers, nullptr), CL_SUCCESS);
  // An array of 0 bytes has no room for the one pointer that is needed.
  EXPECT_EQ(clGetProgramInfo(built, CL_PROGRAM_BINARIES, 0, pointers, nullptr), CL_INVALID_VALUE);

  cl_device_id device = the_device();
  const unsigned char* binaries[] = {binary.data()};
  cl_int binary_status = CL_OUT_OF_RESOURCES;
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_program loaded = clCreateProgramWithBinary(context_, 1, &device, &size, binaries, &binary_status, &error);
  ASSERT_EQ(error, CL_SUCCESS);
  programs_.push_back(loaded);
  EXPECT_EQ(binary_status, CL_SUCCESS);
  // Loading does not count as building: the program has no status until clBuildProgram is called
  // on it.
  EXPECT_EQ(build_status(loaded), CL_BUILD_NONE);
  EXPECT_EQ(answer_text(clGetProgramInfo, loaded, CL_PROGRAM_SOURCE), "");
  ASSERT_EQ(clBuildProgram(loaded, 0, nullptr, "-cl-fast-relaxed-math", nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(build_status(loaded), CL_BUILD_SUCCESS);
  // The options of this build are not taken over. The program reports those kept in its binary,
  // and that was built with none.
  EXPECT_EQ(build_info_text(loaded, CL_PROGRAM_BUILD_OPTIONS), "");
  EXPECT_EQ(answer_text(clGetProgramInfo, loaded, CL_PROGRAM_KERNEL_NAMES), "fill;twice");
  // Without source there is nothing to compile.
  EXPECT_EQ(clCompileProgram(loaded, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr), CL_INVALID_OPERATION);

  // Bytes that are no binary, or none at all, give no program.
  std::vector<unsigned char> garbage(size, 0x5A);
  const unsigned char* bad[] = {garbage.data()};
  EXPECT_EQ(clCreateProgramWithBinary(context_, 1, &device, &size, bad, &binary_status, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_BINARY);
  // The status of the single device is written as well, although no program comes back.
  EXPECT_EQ(binary_status, CL_INVALID_BINARY);
  // A cut binary is refused, however little of it is left; each is copied, so nothing past its end is read.
  for (size_t cut : {size_t{1}, size_t{7}, size / 2, size - 1}) {
    // The cuts leave 1 byte, 7 bytes, half, and all but the last byte, so even the loss of one
    // byte must be noticed.
    std::vector<unsigned char> part(binary.begin(), binary.begin() + cut);
    const unsigned char* parts[] = {part.data()};
    EXPECT_EQ(clCreateProgramWithBinary(context_, 1, &device, &cut, parts, nullptr, &error), nullptr) << cut;
    EXPECT_EQ(error, CL_INVALID_BINARY) << cut;
  }
  const size_t zero = 0;
  // A length of 0 counts as a bad argument and not as a bad binary, so the error differs from that
  // of the cut ones, although the pointer is good.
  EXPECT_EQ(clCreateProgramWithBinary(context_, 1, &device, &zero, binaries, &binary_status, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  EXPECT_EQ(binary_status, CL_INVALID_VALUE);
}

// Whatever a binary holds that cannot be read back, its stored build options too, makes it no binary.
TEST_F(Program, ABinaryWhoseStoredOptionsAreAlteredIsNoBinary) {
  cl_program built = from_source(kSource);
  // A text that can be found again among the bytes of the binary.
  const std::string options = "-DMARKED=1";
  ASSERT_EQ(clBuildProgram(built, 0, nullptr, options.c_str(), nullptr, nullptr), CL_SUCCESS);
  const auto size = answer<size_t>(clGetProgramInfo, built, CL_PROGRAM_BINARY_SIZES);
  std::vector<unsigned char> binary(size);
  unsigned char* pointers[] = {binary.data()};
  ASSERT_EQ(clGetProgramInfo(built, CL_PROGRAM_BINARIES, sizeof pointers, pointers, nullptr), CL_SUCCESS);
  const auto stored = std::search(binary.begin(), binary.end(), options.begin(), options.end());
  // Has to stop the test here: with no match, the write below would go past the end of the vector.
  ASSERT_NE(stored, binary.end()) << "the binary keeps its build options";
  stored[1] = 'Q';  // "-QMARKED=1", an option that no build takes.
  cl_device_id device = the_device();
  const unsigned char* binaries[] = {binary.data()};
  cl_int binary_status = CL_SUCCESS;
  cl_int error = CL_SUCCESS;
  EXPECT_EQ(clCreateProgramWithBinary(context_, 1, &device, &size, binaries, &binary_status, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_BINARY);
  EXPECT_EQ(binary_status, CL_INVALID_BINARY);
}

// A binary that holds only a compiled object has nothing to run: building it fails rather than claims success.
TEST_F(Program, ACompiledObjectBinaryDoesNotBuild) {
  cl_program compiled = from_source(kSource);
  ASSERT_EQ(clCompileProgram(compiled, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
  // Compiling without linking gives an object, not an executable.
  EXPECT_EQ(binary_type(compiled), cl_program_binary_type{CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT});
  const auto size = answer<size_t>(clGetProgramInfo, compiled, CL_PROGRAM_BINARY_SIZES);
  std::vector<unsigned char> binary(size);
  unsigned char* pointers[] = {binary.data()};
  ASSERT_EQ(clGetProgramInfo(compiled, CL_PROGRAM_BINARIES, sizeof pointers, pointers, nullptr), CL_SUCCESS);
  cl_device_id device = the_device();
  const unsigned char* binaries[] = {binary.data()};
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_program loaded = clCreateProgramWithBinary(context_, 1, &device, &size, binaries, nullptr, &error);
  // Loading the object succeeds, since it is a proper binary that could still be linked; only the
  // build further down is refused.
  ASSERT_EQ(error, CL_SUCCESS);
  programs_.push_back(loaded);
  EXPECT_EQ(binary_type(loaded), cl_program_binary_type{CL_PROGRAM_BINARY_TYPE_COMPILED_OBJECT});
  EXPECT_EQ(clBuildProgram(loaded, 0, nullptr, nullptr, nullptr, nullptr), CL_INVALID_BINARY);
  // The refused build also changes the program's status, which the return value alone would not
  // show.
  EXPECT_EQ(build_status(loaded), CL_BUILD_ERROR);
}

TEST_F(Program, CompilesAndLinks) {
  // This program only supplies its source as a header and is never compiled itself.
  cl_program header = from_source("#define VALUE 7\n");
  cl_program library = from_source("#include \"value.h\"\nint value(void) { return VALUE; }\n");
  cl_program user = from_source("int value(void);\nkernel void store(global int* out) { out[0] = value(); }\n");
  // Gives each header program the name by which an #include finds it: names[0] goes with the first
  // header.
  const char* names[] = {"value.h"};
  ASSERT_EQ(clCompileProgram(library, 0, nullptr, nullptr, 1, &header, names, nullptr, nullptr), CL_SUCCESS)
      << build_info_text(library, CL_PROGRAM_BUILD_LOG);
  // The function value is only declared in user; its body comes from library when the two are
  // linked.
  ASSERT_EQ(clCompileProgram(user, 0, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);

  struct Notified {
    int calls = 0;
    cl_program program = nullptr;
  } notified;
  // Captures nothing, so that it can become a plain function pointer; what it records goes through
  // data.
  auto note = [](cl_program program, void* data) {
    auto* notified = static_cast<Notified*>(data);
    ++notified->calls;
    notified->program = program;
  };
  std::array<cl_program, 2> inputs = {library, user};
  cl_int error = CL_OUT_OF_RESOURCES;
  cl_program linked = clLinkProgram(context_, 0, nullptr, nullptr, 2, inputs.data(), note, &notified, &error);
  // The program comes back whether or not the compiler could link it; a failed link keeps its log.
  ASSERT_NE(linked, nullptr);
  programs_.push_back(linked);
  // Read without a wait, so the callback must have been called, exactly once, before clLinkProgram
  // returns. It is also expected when the link fails.
  EXPECT_EQ(notified.calls, 1);
  EXPECT_EQ(notified.program, linked);
  // Either result of the link is accepted, but each must be consistent: a success gives an
  // executable with its kernel, a failure gives the link error, an error status and a log that is
  // not empty.
  if (error == CL_SUCCESS) {
    EXPECT_EQ(binary_type(linked), cl_program_binary_type{CL_PROGRAM_BINARY_TYPE_EXECUTABLE});
    EXPECT_EQ(answer_text(clGetProgramInfo, linked, CL_PROGRAM_KERNEL_NAMES), "store");
  } else {
    EXPECT_EQ(error, CL_LINK_PROGRAM_FAILURE);
    EXPECT_EQ(build_status(linked), CL_BUILD_ERROR);
    EXPECT_FALSE(build_info_text(linked, CL_PROGRAM_BUILD_LOG).empty());
  }

  // Inputs that were never compiled cannot be linked.
  cl_program raw = from_source(kSource);
  EXPECT_EQ(clLinkProgram(context_, 0, nullptr, nullptr, 1, &raw, nullptr, nullptr, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_OPERATION);
  // User data without a callback is found before the state of the input: the same raw program
  // gives CL_INVALID_VALUE here and CL_INVALID_OPERATION above.
  EXPECT_EQ(clLinkProgram(context_, 0, nullptr, nullptr, 1, &raw, nullptr, &notified, &error), nullptr);
  EXPECT_EQ(error, CL_INVALID_VALUE);
  // A live handle of another kind, a context, given as a header program; the driver must look at
  // what it is before using it.
  cl_program sourceless = reinterpret_cast<cl_program>(context_);
  EXPECT_EQ(clCompileProgram(user, 0, nullptr, nullptr, 1, &sourceless, names, nullptr, nullptr), CL_INVALID_PROGRAM);
}

TEST_F(Program, ChecksItsDeviceListsAndCallbacks) {
  cl_program program = from_source(kSource);
  cl_device_id device = the_device();
  // A count without a list and, below, a list without a count: the two must be given together or
  // both left out.
  EXPECT_EQ(clBuildProgram(program, 1, nullptr, nullptr, nullptr, nullptr), CL_INVALID_VALUE);
  EXPECT_EQ(clBuildProgram(program, 0, &device, nullptr, nullptr, nullptr), CL_INVALID_VALUE);
  cl_device_id not_a_device = reinterpret_cast<cl_device_id>(context_);
  EXPECT_EQ(clBuildProgram(program, 1, &not_a_device, nullptr, nullptr, nullptr), CL_INVALID_DEVICE);
  int data = 0;
  // User data has no use without a callback, so it is refused even with a good device list.
  EXPECT_EQ(clBuildProgram(program, 1, &device, nullptr, nullptr, &data), CL_INVALID_VALUE);
  EXPECT_EQ(clGetProgramBuildInfo(program, not_a_device, CL_PROGRAM_BUILD_STATUS, 0, nullptr, nullptr),
            CL_INVALID_DEVICE);
  // One less than the value of CL_PROGRAM_BUILD_STATUS, and so not a build query.
  EXPECT_EQ(clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_STATUS - 1, 0, nullptr, nullptr), CL_INVALID_VALUE);
  // The driver is only asked to let go of the compiler, so both calls are expected to succeed even
  // though a program still exists.
  EXPECT_EQ(clUnloadPlatformCompiler(the_platform()), CL_SUCCESS);
  EXPECT_EQ(clUnloadCompiler(), CL_SUCCESS);
}

}  // namespace
}  // namespace quor::test

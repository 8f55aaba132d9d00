// One call of every built-in overload that the device admits goes all the way to GPU code: the front end declares
// it, the library or the compiler's own rewrites give it a body, and code generation finds nothing left undefined.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "compiler/opencl/options.h"
#include "compiler/opencl/target_desc.h"
#include "compiler/opencl/tests/builtin_records.h"
#include "compiler/opencl/tests/job_fixture.h"

namespace quor {
namespace {

// Bytes between the values of two calls in the buffers that the kernel reads and writes.
constexpr unsigned kSlotBytes = 128;
constexpr unsigned kSlots = 8;

// What a call writes or reads in place of a value: the buffer of that address space, or a parameter of its own.
enum class Base { Global, Constant, Local, Private, Generic };

constexpr const char* kBaseNames[] = {"data", "constants", "shared", "own", "anywhere"};
constexpr const char* kSpaceNames[] = {"global", "constant", "local", "private", "generic"};

Base base_of(clang::LangAS space) {
  switch (space) {
    case clang::LangAS::opencl_global: return Base::Global;
    case clang::LangAS::opencl_constant: return Base::Constant;
    case clang::LangAS::opencl_local: return Base::Local;
    case clang::LangAS::opencl_generic: return Base::Generic;
    default: return Base::Private;
  }
}

// Enumerations take a constant that every built-in accepts.
struct EnumValue {
  const char* type;
  const char* value;
};
constexpr EnumValue kEnumValues[] = {
    {"enum memory_order", "memory_order_relaxed"},       {"enum memory_scope", "memory_scope_device"},
    {"enum cl_mem_fence_flags", "CLK_GLOBAL_MEM_FENCE"}, {"enum clk_profiling_info", "CLK_PROFILING_COMMAND_EXEC_TIME"},
    {"enum clock_source_oxu", "cycle_counter_oxu"},
};

// The calls of one name, as the source of one kernel.
class CallWriter {
 public:
  explicit CallWriter(clang::ASTContext& context) : context_(context) {}

  void add_call(const std::string& name, clang::QualType result, llvm::ArrayRef<clang::QualType> parameters,
                bool variadic) {
    slot_ = 0;
    std::string call = name + "(";
    for (size_t index = 0; index < parameters.size(); ++index) {
      call += (index ? ", " : "") + argument(parameters[index]);
    }
    if (variadic) call += ", 1";
    call += ")";
    if (result->isPointerType()) call = "(ulong)" + call;
    const std::string target = result->isVoidType()      ? ""
                               : result->isPointerType() ? store_of(context_.UnsignedLongTy)
                               : is_stored(result)       ? store_of(result)
                                                   : spelling(result) + " result" + std::to_string(calls_) + " = ";
    body_ += "  " + target + call + ";\n";
    ++calls_;
  }

  std::string source(const std::string& kernel) const {
    std::string text;
    for (const auto& extension : extensions)
      text += "#pragma OPENCL EXTENSION " + extension.first().str() + " : enable\n";
    text += "kernel void " + kernel + "(global uchar* data, constant uchar* constants, local uchar* shared" +
            parameters_ + ") {\n  __attribute__((aligned(" + std::to_string(kSlotBytes) + "))) uchar own[" +
            std::to_string(kSlotBytes * kSlots) + "];\n  generic uchar* anywhere = data;\n" + body_ + "}\n";
    return text;
  }

  unsigned calls() const { return calls_; }

  llvm::StringMap<bool> extensions;

 private:
  // The type as the source names it: the prelude's names of vectors and atomic types, whose printed forms do not
  // parse as the type of a pointer's target.
  std::string spelling(clang::QualType type) const {
    std::string qualifiers;
    if (type.isConstQualified()) qualifiers += "const ";
    if (type.isVolatileQualified()) qualifiers += "volatile ";
    if (type.getAddressSpace() != clang::LangAS::Default)
      qualifiers += std::string(kSpaceNames[static_cast<size_t>(base_of(type.getAddressSpace()))]) + " ";
    type = context_.removeAddrSpaceQualType(type).getUnqualifiedType();
    if (type->isPointerType()) return qualifiers + spelling(type->getPointeeType()) + " *";
    if (const auto* vector = type->getAs<clang::ExtVectorType>())
      return qualifiers + scalar_name(vector->getElementType()) + std::to_string(vector->getNumElements());
    if (const auto* atomic = type->getAs<clang::AtomicType>())
      return qualifiers + "atomic_" + scalar_name(atomic->getValueType());
    return qualifiers + scalar_name(type);
  }

  std::string scalar_name(clang::QualType type) const {
    std::string name = type.getCanonicalType().getAsString(clang::PrintingPolicy(context_.getLangOpts()));
    if (name == "_Float16" || name == "__fp16") return "half";
    if (name.starts_with("unsigned ")) return "u" + name.substr(std::strlen("unsigned "));
    return name;
  }

  // A value that the kernel can hold in a buffer of its own.
  bool is_stored(clang::QualType type) const {
    return (type->isScalarType() && !type->isPointerType() && !type->isEnumeralType() && !type->isBooleanType() &&
            !type->isEventT() && !type->isClkEventT() && !type->isQueueT() && !type->isReserveIDT() &&
            !type->isSamplerT()) ||
           type->isExtVectorType();
  }

  std::string slot_address(Base base) {
    return std::string(kBaseNames[static_cast<size_t>(base)]) + " + " + std::to_string(kSlotBytes * (slot_++ % kSlots));
  }

  std::string store_of(clang::QualType type) {
    return "*(global " + spelling(type.getUnqualifiedType()) + "*)(" + slot_address(Base::Global) + ") = ";
  }

  // A parameter of the kernel of `type`, for the values that only a kernel's caller can give.
  std::string parameter(clang::QualType type) {
    const std::string name = "handle" + std::to_string(handles_++);
    parameters_ += ", " + spelling(type) + " " + name;
    return name;
  }

  std::string argument(clang::QualType type) {
    type = type.getUnqualifiedType();
    if (type->isPointerType()) {
      const clang::QualType pointee = type->getPointeeType();
      return "(" + spelling(type) + ")(" + slot_address(base_of(pointee.getAddressSpace())) + ")";
    }
    if (type->isImageType() || type->isSamplerT() || type->isPipeType()) return parameter(type);
    if (type->isEventT()) return "(event_t)0";
    if (type->isQueueT()) return "get_default_queue()";
    if (type->isClkEventT()) return "create_user_event()";
    if (type->isBooleanType()) return "(bool)data[0]";
    if (type->isEnumeralType()) {
      const std::string name = spelling(type);
      for (const EnumValue& value : kEnumValues) {
        if (name == value.type) return value.value;
      }
      ADD_FAILURE() << "no value for " << name;
      return "0";
    }
    if (spelling(type) == "ndrange_t") return "ndrange_1D(1)";
    if (type->isBlockPointerType()) return "^{ data[1] = 1; }";
    return "*(global " + spelling(type) + "*)(" + slot_address(Base::Global) + ")";
  }

  clang::ASTContext& context_;
  std::string body_;
  std::string parameters_;
  unsigned slot_ = 0;
  unsigned calls_ = 0;
  unsigned handles_ = 0;
};

// Every admitted overload, written as calls, one kernel for each name.
struct OverloadReader {
  static inline std::map<std::string, CallWriter>* writers = nullptr;
  static inline const clcc_extension_table* device = nullptr;
  static inline std::vector<std::string> unresolved;

  static bool admitted(const clcc_builtin_overload& overload) {
    if (overload.minimum_version() > static_cast<int16_t>(kOpenClC20)) return false;
    return !overload.extension || device->is_supported(overload.extension, kOpenClC20);
  }

  static void hook(const clcc_extension_table&, clang::ASTContext& context, clang::Preprocessor&, clang::Scope*,
                   clang::IdentifierResolver&, const char* name, const clcc_builtin_overload* overload) {
    if (!admitted(*overload)) return;
    auto resolve = [&](const char* text) {
      clang::QualType type = clcc_builtin_parse_type(context, text);
      if (type.isNull()) unresolved.push_back(std::string(name) + ": " + text);
      return type;
    };
    clang::QualType result = resolve(overload->return_type);
    llvm::SmallVector<clang::QualType, 8> parameters;
    for (unsigned index = 0; index < overload->parameter_count(); ++index)
      parameters.push_back(resolve(overload->parameters[index]));
    if (result.isNull() || std::any_of(parameters.begin(), parameters.end(), [](auto t) { return t.isNull(); })) return;
    auto [writer, added] = writers->try_emplace(name, context);
    writer->second.add_call(name, result, parameters, overload->has(clcc_builtin_flag::kVariadic));
  }
};

// The sources, by name, of every built-in that a default device admits.
std::map<std::string, std::string> calls_of_every_overload(unsigned& calls) {
  clcc_target_desc target;
  EXPECT_TRUE(clcc_make_target_desc({CLCC_DEVICE_KIND_GPU, 64, CLCC_DEFAULT_PRODUCT}, target));
  clcc_extension_table device;
  clcc_set_device_extensions(device, target, kOpenClC20);
  // The prelude declares the types of an extension where the device supports it.
  std::unique_ptr<clang::ASTUnit> unit = parse_prelude(clcc_extension_macros(device, kOpenClC20));
  EXPECT_TRUE(unit);
  std::map<std::string, std::string> sources;
  if (!unit) return sources;
  std::map<std::string, CallWriter> writers;
  OverloadReader::writers = &writers;
  OverloadReader::device = &device;
  offer_every_record(*unit, OverloadReader::hook);
  // The prelude declares no vectors of 5 lanes, so a source can call none of the overloads that take them.
  std::erase_if(OverloadReader::unresolved, [](const std::string& text) { return text.ends_with('5'); });
  EXPECT_EQ(OverloadReader::unresolved, std::vector<std::string>{});
  calls = 0;
  for (auto& [name, writer] : writers) {
    writer.extensions = device.supported_map();
    sources[name] = writer.source("calls");
    calls += writer.calls();
  }
  return sources;
}

// The front end declares these for the compiler's own use, and nothing gives them a body: a call of one is refused
// when its kernel's code is made.
const std::set<std::string> kDeclaredOnly = {"__opencl_binop_and", "__opencl_binop_or", "__sizeof5"};

class BuiltinCallsTest : public JobFixture {};

TEST_F(BuiltinCallsTest, EveryAdmittedOverloadBecomesGpuCode) {
  unsigned calls = 0;
  const std::map<std::string, std::string> sources = calls_of_every_overload(calls);
  std::vector<std::string> failed;
  for (const auto& [name, source] : sources) {
    recreate();
    clcc_kernel* kernel = nullptr;
    clcc_code_buffer code{};
    const bool compiled = clcc_build(job, source.c_str(), "-cl-std=CL2.0") == CLCC_SUCCESS &&
                          clcc_create_kernel(job, "calls", &kernel) == CLCC_SUCCESS &&
                          clcc_kernel_get_binary(kernel, &code) == CLCC_SUCCESS && code.size;
    if (kDeclaredOnly.contains(name)) {
      EXPECT_FALSE(compiled) << name;
      EXPECT_NE(log().find("which nothing defines"), std::string::npos) << name << ": " << log();
    } else if (!compiled) {
      failed.push_back(name);
      ADD_FAILURE() << name << ":\n" << log() << "\n" << source;
    }
  }
  std::printf("%u calls of %zu names\n", calls, sources.size());
  EXPECT_EQ(failed, std::vector<std::string>{});
}

}  // namespace
}  // namespace quor

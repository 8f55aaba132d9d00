/*
 * Builds an LLVM module in memory from the text of a test and prints it back as text to compare.
 * The constructor takes the directives in the text's comments as the description of the program
 * (stage, driver options, symbols) and parses the remainder as LLVM assembly. Intrinsics are
 * called by short capitalised names that the parser never sees: they are cut out first and put
 * back as real calls once the symbols exist. Printing turns intrinsic names back into the short
 * form, so input and output read alike.
 */
#include "compiler/codegen/tests/test_module.h"

#include <llvm/AsmParser/Parser.h>
#include <llvm/Support/SourceMgr.h>

#include <regex>
#include <sstream>

#include "compiler/codegen/passes/pass_support.h"
#include "qbs2/sampler_types.h"

using namespace llvm;

namespace quor {
namespace {

// Text between matches is copied unchanged. The pattern must not match the empty string, since the
// search resumes where the last match ended and would find the same spot forever.
std::string replaceEach(const std::string& text, const char* pattern,
                        function_ref<std::string(const std::smatch&)> replace) {
  std::regex expression(pattern);
  std::string result;
  auto rest = text.begin();
  for (std::smatch match; std::regex_search(rest, text.end(), match, expression); rest = match.suffix().first) {
    result += match.prefix().str() + replace(match);
  }
  return result.append(rest, text.end());
}

}  // namespace

// A directive has to start its line, with one space after the semicolon: "; DRIVER: fast math"
// yields "fast math" for the key DRIVER. The values point into `text`, so its buffer must outlive
// them.
SmallVector<StringRef, 4> findDirectives(StringRef text, StringRef key) {
  SmallVector<StringRef, 4> values;
  for (StringRef line : split(text, '\n')) {
    if (line.consume_front(("; " + key + ":").str())) values.push_back(line.trim());
  }
  return values;
}

TestModule::TestModule(StringRef text) {
  std::vector<std::string> names;
  // "call float @Foo(float %x)" becomes "call float undef(float %x)" and Foo joins `names`.
  // Comments match first, so a name inside one is not collected. Functions that a test defines
  // must not start with a capital, or their headers would be rewritten too.
  std::string code = replaceEach(text.str(), R"(;.*|@([A-Z]\w*)\()", [&](const std::smatch& match) {
    if (!match[1].matched) return "";
    names.push_back(match[1]);
    return "undef(";
  });
  SMDiagnostic error;
  module_ = parseAssemblyString(code, error, context_);
  // Comments were removed without their line breaks, so this number also fits the original text.
  if (!module_) report_fatal_error("line " + Twine(error.getLineNo()) + ": " + error.getMessage());
  module_->setTargetTriple("vestrel");
  // Reads the original text, because `code` has lost the directives. It runs before the intrinsics
  // are resolved, as their operands look up symbols by name.
  describeProgram(text);
  resolveIntrinsics(names);
}

// The words after a symbol's built-in number: "index" the index that it already has; for a sampler also "external" (it
// reads YUV images), "at" its first unit, "array" its element count.
void TestModule::describeSymbol(SymbolRef symbol, std::istream& words) {
  constexpr auto kSamplerExternalKind = static_cast<uint32_t>(SamplerTypeCode::SamplerExternal);
  for (std::string word; words >> word;) {
    if (word == "external") {
      // Only symbols in the texture and sampler spaces are given a `tpsa`. The word must also come
      // before "array", which replaces the type written here.
      symbol->type.tpsa->kind = kSamplerExternalKind;
    } else if (word == "index") {
      words >> symbol->address;
    } else if (word == "at") {
      words >> symbol->location;
    } else if (word == "array") {
      uint32_t count = 0;
      words >> count;
      symbol->type = makeArrayType(context_.getMemoryPool(), symbol->type, count);
    } else {
      report_fatal_error(Twine("no symbol property ") + word);
    }
  }
}

void TestModule::describeProgram(StringRef text) {
  LinearMemoryPool& pool = context_.getMemoryPool();
  QuorModulePayload& root = createModulePayload(*module_);
  makeHardwareVersion(root.vehw, gpu::kDefaultGpuId);
  // Without a STAGE directive, or with another value, the program is a fragment shader.
  SmallVector<StringRef, 4> stage = findDirectives(text, "STAGE");
  if (is_contained(stage, "vertex")) {
    root.cver = pool.create<cmpbe_chunk_CVER>();
  } else if (is_contained(stage, "compute")) {
    root.ccom = pool.create<cmpbe_chunk_CCOM>();
  } else {
    root.cfra = pool.create<cmpbe_chunk_CFRA>();
  }
  root.common()->vela.lang = cmpbe_chunk_VELA_lang::Essl310;
  SmallVector<StringRef, 4> driver = findDirectives(text, "DRIVER");
  // Whole values are compared, so "fast math with signed zeros" does not also count as "fast
  // math". Module data is requested only when a directive needs it.
  if (is_contained(driver, "robust descriptors")) {
    cmpbe_chunk_MOMD& options = getOrCreateModuleData(*module_);
    options.gfx_hal = options.robustness = true;
  }
  if (is_contained(driver, "fast math")) getOrCreateModuleData(*module_).unsafe_math = true;
  if (is_contained(driver, "fast math with signed zeros")) {
    getOrCreateModuleData(*module_).unsafe_math = getOrCreateModuleData(*module_).signed_zeros = true;
  }

  SmallVector<StringRef, 4> pilots, subroutines;
  for (StringRef line : findDirectives(text, "PILOT")) SplitString(line, pilots);
  for (StringRef line : findDirectives(text, "SUBROUTINE")) SplitString(line, subroutines);
  for (Function& function : *module_) {
    if (function.isDeclaration()) continue;
    QuorFunctionPayloadRef payload = getOrCreateFunctionPayload(function);
    for (StringRef variants : findDirectives(text, "VARIANTS")) payload.setTvarList(variants);
    if (is_contained(pilots, function.getName())) payload.addShaderFlags(gpu::ShaderFlag::Pilot);
    payload.metadata().is_other_function = is_contained(subroutines, function.getName());
  }
  // "u 2 16 0 index 5" declares u in address space 2 with 16 bytes, built-in number 0 and address
  // 5. Numbers left out at the end stay 0.
  for (StringRef line : findDirectives(text, "SYMBOL")) {
    std::string name;
    uint32_t space = 0, size = 0, builtin = 0;
    std::istringstream words(line.str());
    words >> name >> space >> size >> builtin;
    QuorSymbolBuilder symbol = QuorSymbolBuilder::begin(*module_);
    symbol.setName(name).setAddress(kNoSymbolAddress).setAddressSpace(space).setDataSize(size).setSemantics(builtin);
    if (space == AddressSpace::Texture || space == AddressSpace::Sampler) {
      symbol.current()->type.tpsa = pool.create<cmpbe_chunk_TPSA>();
    } else {
      // Other symbols all get this type, whatever size their line gives.
      symbol.setScalarType(cmpbe_chunk_TPGE_scalar_type::Float, cmpbe_chunk_TPGE_scalar_size::Bits32, 4);
    }
    describeSymbol(symbol.current(), words);
  }
}

// The n-th call to undef takes the n-th name, so calls must be visited in the order of the text,
// and a test must not write a call to undef itself.
void TestModule::resolveIntrinsics(ArrayRef<std::string> names) {
  // The functions are gathered beforehand, since creating an intrinsic call can add a declaration
  // to the list being walked.
  for (Function* function : to_vector<4>(make_pointer_range(*module_))) {
    for (CallInst* call : collectInstructions<CallInst>(*function)) {
      if (!isa<UndefValue>(call->getCalledOperand())) continue;
      auto info =
          find_if(allIntrinsics(), [&](const IntrinsicInfo& candidate) { return candidate.name == names.front(); });
      if (info == allIntrinsics().end()) report_fatal_error(Twine("no intrinsic ") + names.front());
      names = names.drop_front();
      SmallVector<Value*, 4> operands(call->args());
      for (Value*& operand : operands) {
        // A metadata string as an operand names a symbol and is replaced by that symbol's value;
        // the name must be one that a SYMBOL directive declared.
        if (auto* name = dyn_cast<MetadataAsValue>(operand))
          operand = findSymbol(*module_, cast<MDString>(name->getMetadata())->getString()).asValue();
      }
      IRBuilder<> builder(call);
      CallInst* resolved = createIntrinsic(builder, info->id, operands, call->getType());
      // Replacing the uses carries over neither the name nor flags such as fast-math, so both are
      // moved before the old call goes.
      resolved->takeName(call);
      resolved->copyIRFlags(call);
      replaceAndErase(*call, resolved);
    }
  }
}

std::string TestModule::print() const {
  std::string text;
  raw_string_ostream out(text);
  for (const Function& function : *module_) {
    if (function.isDeclaration()) continue;
    out << function << "variant " << currentVariantFlags(function).bits() << ", flags "
        << getShaderFlags(function).bits() << '\n';
  }
  for (SymbolRef symbol : getSymbols(*module_)) {
    // Printed as signed, so an address of 0xffffffff shows as -1.
    out << "symbol " << symbol.name() << " at " << static_cast<int32_t>(symbol->address);
    for (const cmpbe_chunk_RLOC& range : symbol->register_locations())
      out << ", " << range.size << " bytes in FAU at " << range.reg_offset;
    if (symbol->flags.has(SymbolFlag::ReadFromMemory)) out << ", read from memory";
    out << '\n';
  }
  for (const GlobalVariable& variable : module_->globals()) {
    out << "global @" << variable.getName();
    if (variable.getAddressSpace() == AddressSpace::Local) out << " at " << getAllocatedOffset(variable);
    out << '\n';
  }
  if (const cmpbe_chunk_CCOM* compute = getModulePayload(*module_)->ccom)
    out << "work group memory " << compute->kern.workgroup_local_size << '\n';
  const cmpbe_chunk_CFRA* fragment = getModulePayload(*module_)->cfra;
  // Prints nothing for other stages or while no alpha information has been attached.
  for (uint32_t i = 0; fragment && fragment->alpha_info && i < fragment->alpha_info->count; ++i) {
    out << "alpha " << unsigned{fragment->alpha_info->achn[i].rt} << " is "
        << to_underlying(fragment->alpha_info->achn[i].kind) << '\n';
  }
  // Runs last, over the finished text, because LLVM prints the full intrinsic names. Each is
  // looked up and replaced by the table name that `resolveIntrinsics` matches against.
  return replaceEach(text, R"(@(llvm\.vestrel[.\w]*))", [](const std::smatch& match) {
    return std::string("@") + getIntrinsicInfo(lookupIntrinsic(match.str(1))).name;
  });
}

}  // namespace quor

// The decoding of mangled built-in names: the base name that follows its length, and a code for each parameter type.

#include "compiler/opencl/builtin_name.h"

#include <llvm/ADT/StringSwitch.h>
#include <llvm/IR/DerivedTypes.h>
#include <llvm/IR/Function.h>

#include <cctype>

namespace quor {
namespace {

// Decodes mangled symbols into a base name and a small code per parameter, and in the other
// direction spells the mangled name for a list of LLVM types. Parsing moves one cursor through the
// symbol: each helper takes what it recognises off the front, and the type decoder calls itself
// for vector elements and pointees. The parameters of one symbol share a substitution list, filled
// in the order in which the mangling numbers its candidates, so one entry too many or too few
// shifts every later reference. The mangling side keeps its own list, which holds vectors alone.
constexpr llvm::StringLiteral kMangledPrefix = "_Z";
constexpr llvm::StringLiteral kReservedPrefix = "__";

bool starts_with_digit(llvm::StringRef text) {
  return !text.empty() && std::isdigit(static_cast<unsigned char>(text[0]));
}

bool consume(llvm::StringRef& cursor, llvm::StringRef prefix) { return cursor.consume_front(prefix); }

// The name that follows its length, cut where the text ends.
llvm::StringRef consume_source_name(llvm::StringRef& cursor) {
  // A length beyond the end gives a shorter name, so the cursor moves by the name's real size and
  // not by the number read.
  uint32_t length = clcc_consume_number(cursor);
  llvm::StringRef name = cursor.take_front(length);
  cursor = cursor.drop_front(name.size());
  return name;
}

// "ocl_image2d_array_ro" loses "_ro" and gives Image2dArray. A name without one of the three
// endings, such as "ocl_sampler", gives Other.
clcc_param_code image_code(llvm::StringRef name) {
  // The access qualifier does not matter to the passes: cut it off.
  for (llvm::StringRef access : {"_ro", "_wo", "_rw"}) {
    if (name.consume_back(access)) {
      return llvm::StringSwitch<clcc_param_code>(name)
          .Case("ocl_image1d", clcc_param_code::Image1d)
          .Case("ocl_image1d_array", clcc_param_code::Image1dArray)
          .Case("ocl_image1d_buffer", clcc_param_code::Image1dBuffer)
          .Case("ocl_image2d", clcc_param_code::Image2d)
          .Case("ocl_image2d_array", clcc_param_code::Image2dArray)
          .Case("ocl_image2d_depth", clcc_param_code::Image2dDepth)
          .Case("ocl_image2d_array_depth", clcc_param_code::Image2dArrayDepth)
          .Case("ocl_image3d", clcc_param_code::Image3d)
          .Default(clcc_param_code::Other);
    }
  }
  return clcc_param_code::Other;
}

uint32_t code_of(clcc_param_code code) { return static_cast<uint32_t>(code); }

// An address-space or other vendor qualifier: "U" and a length-prefixed name.
bool consume_vendor_qualifier(llvm::StringRef& cursor) {
  // Both tests come before the cursor moves, so a false return leaves the text untouched for the
  // next attempt.
  if (!cursor.startswith("U") || !starts_with_digit(cursor.drop_front())) return false;
  cursor = cursor.drop_front();
  consume_source_name(cursor);
  return true;
}

uint32_t pointer_code(llvm::StringRef& cursor, llvm::SmallVectorImpl<uint32_t>& substitutions) {
  // Under the mangling's rules the pointer is a substitution candidate, and so is each qualified form of its pointee
  // (const and volatile together make one form).
  uint32_t candidates = 1;
  if (consume_vendor_qualifier(cursor)) ++candidates;
  bool constant = consume(cursor, "K");
  bool volatile_ = consume(cursor, "V");
  if (constant || volatile_) ++candidates;
  if (consume_vendor_qualifier(cursor)) ++candidates;
  // The pointee is decoded before the append, so the candidates it adds itself take the lower
  // positions. For "PU3AS1Kf" the count is 3: the pointer, the address-space form and the const
  // form.
  uint32_t pointee = clcc_mangled_type_code(cursor, substitutions);
  substitutions.append(candidates, pointee);
  // The pointer itself reports Other whatever it points to, so a pointer to unsigned integers does
  // not make a built-in look unsigned.
  return code_of(clcc_param_code::Other);
}

uint32_t substitution_code(llvm::StringRef& cursor, llvm::ArrayRef<uint32_t> substitutions) {
  size_t position = 0;
  if (!consume(cursor, "_")) {
    // "S_" is position 0 and "S0_" position 1, hence the added one: "S1_" reads entry 2. A
    // position past the list gives Other.
    position = static_cast<size_t>(clcc_consume_number(cursor)) + 1;
    consume(cursor, "_");
  }
  return position < substitutions.size() ? substitutions[position] : code_of(clcc_param_code::Other);
}

struct IntegerCodes {
  unsigned bits;
  char is_signed;
  char is_unsigned;
};
constexpr IntegerCodes kIntegerCodes[] = {{8, 'c', 'h'}, {16, 's', 't'}, {32, 'i', 'j'}, {64, 'l', 'm'}};
constexpr size_t kSubstitutionLimit = 11;  // S_ and S0_ to S9_.

// LLVM integers carry no sign, so the flag picks the letter: four 8-bit lanes give "Dv4_c" when
// signed and "Dv4_h" when not.
std::string type_code(llvm::Type* type, bool is_signed) {
  if (auto* vector = llvm::dyn_cast<llvm::FixedVectorType>(type))
    return "Dv" + std::to_string(vector->getNumElements()) + "_" + type_code(vector->getElementType(), is_signed);
  if (type->isHalfTy()) return "Dh";
  if (type->isFloatTy()) return "f";
  if (type->isDoubleTy()) return "d";
  for (const IntegerCodes& codes : kIntegerCodes) {
    if (type->isIntegerTy(codes.bits)) return std::string(1, is_signed ? codes.is_signed : codes.is_unsigned);
  }
  return "";
}

std::string substitution(size_t position) { return position == 0 ? "S_" : "S" + std::to_string(position - 1) + "_"; }

}  // namespace

std::string clcc_mangle_builtin_name(llvm::StringRef name, llvm::ArrayRef<llvm::Type*> types,
                                     llvm::ArrayRef<bool> is_signed) {
  // The Twine refers to temporaries, so it must become a string within this same expression.
  std::string mangled = (kMangledPrefix + llvm::Twine(name.size()) + name).str();
  llvm::SmallVector<std::pair<llvm::Type*, bool>, 4> vectors;
  for (size_t index = 0; index < types.size(); ++index) {
    // The flag is part of the key because int4 and uint4 are the same LLVM type and must not
    // abbreviate each other. It also counts for float vectors, so equal ones need equal flags to
    // share a substitution. A missing flag means unsigned.
    std::pair<llvm::Type*, bool> parameter{types[index], index < is_signed.size() && is_signed[index]};
    // Scalar builtin types are no substitution candidates, so they are spelled out each time and
    // take no position.
    if (!parameter.first->isVectorTy()) {
      mangled += type_code(parameter.first, parameter.second);
      continue;
    }
    auto* earlier = llvm::find(vectors, parameter);
    if (earlier != vectors.end()) {
      mangled += substitution(static_cast<size_t>(earlier - vectors.begin()));
      continue;
    }
    // Position 10 is "S9_", the last that a decimal number spells, since the mangling counts on in
    // base 36. Further vectors are written in full.
    if (vectors.size() < kSubstitutionLimit) vectors.push_back(parameter);
    mangled += type_code(parameter.first, parameter.second);
  }
  return mangled;
}

uint32_t clcc_consume_number(llvm::StringRef& cursor) {
  size_t digits = 0;
  while (digits < cursor.size() && std::isdigit(static_cast<unsigned char>(cursor[digits]))) ++digits;
  uint32_t value = 0;
  for (char digit : cursor.take_front(digits)) value = value * 10 + static_cast<uint32_t>(digit - '0');
  cursor = cursor.drop_front(digits);
  return value;
}

uint32_t clcc_mangled_type_code(llvm::StringRef& cursor, llvm::SmallVectorImpl<uint32_t>& substitutions) {
  if (!consume(cursor, "C2E")) consume(cursor, "D2E");
  if (cursor.empty()) return code_of(clcc_param_code::Other);
  if (starts_with_digit(cursor)) {
    uint32_t code = code_of(image_code(consume_source_name(cursor)));
    // A named type is a substitution candidate even when it is no image, so its code is recorded
    // either way to keep later positions right.
    substitutions.push_back(code);
    return code;
  }
  char lead = cursor.front();
  cursor = cursor.drop_front();
  switch (lead) {
    case 'D':
      if (consume(cursor, "v")) {
        clcc_consume_number(cursor);
        consume(cursor, "_");
        // A vector takes the code of its element, so "Dv4_j" is Unsigned, and a later "S_" that
        // refers to it is too.
        uint32_t element = clcc_mangled_type_code(cursor, substitutions);
        substitutions.push_back(element);
        return element;
      }
      cursor = cursor.drop_front();  // "Dh" and the other two-letter builtin types.
      return code_of(clcc_param_code::Other);
    case 'P': return pointer_code(cursor, substitutions);
    case 'S': return substitution_code(cursor, substitutions);
    // A numeric suffix such as ".12" counts as one more parameter of code Other; the codes before
    // it stay as they are.
    case '.': clcc_consume_number(cursor); return code_of(clcc_param_code::Other);
    case 'h':
    case 't':
    case 'j':
    case 'm':
    case 'y': return code_of(clcc_param_code::Unsigned);
    default: return code_of(clcc_param_code::Other);
  }
}

// In "_Z3maxDv4_jS_" the base is "max", the vector gives Unsigned and records it, and "S_" reads
// it back, so the codes are {1, 1}. The result points into `symbol`, whose text must outlive
// `out`. An empty parameter list, written "v", still gives one code, Other.
bool clcc_parse_builtin_mangled_name(llvm::StringRef symbol, clcc_builtin_name& out) {
  if (symbol.startswith(kReservedPrefix)) {
    out.name = symbol.data();
    out.length = symbol.size();
    return true;
  }
  llvm::StringRef cursor = symbol;
  if (!consume(cursor, kMangledPrefix)) return false;
  cursor = cursor.ltrim('Z');
  if (!consume(cursor, "L")) consume(cursor, "N");
  // A mangled symbol with no length here succeeds with an empty base name, which equals no
  // built-in's name.
  if (!starts_with_digit(cursor)) return true;
  llvm::StringRef base = consume_source_name(cursor);
  llvm::SmallVector<uint32_t, 8> substitutions;
  while (!cursor.empty()) {
    size_t before = cursor.size();
    out.paramCodes.push_back(clcc_mangled_type_code(cursor, substitutions));
    // Each round must shorten the text, or the loop would not end. The name is set only after the
    // loop, but codes already pushed stay in `out` on failure.
    if (cursor.size() == before) return false;
  }
  out.name = base.data();
  out.length = base.size();
  return true;
}

bool clcc_parse_builtin_mangled_name(const llvm::Function& function, clcc_builtin_name& out) {
  return clcc_parse_builtin_mangled_name(function.getName(), out);
}

}  // namespace quor

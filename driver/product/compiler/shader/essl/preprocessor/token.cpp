// Tokens' spellings, and the table of words that the language sets apart as keywords or reserved.
#include "compiler/shader/essl/preprocessor/token.h"

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "cutils/assert.h"
#include "cutils/golden_ratio_mixer.h"

namespace quor::essl {
namespace {

using Kind = TokenKind;

// Two lookups turn spellings into tokens. Punctuation is matched against a constant table by first
// byte, and words are looked up in a dictionary built once per process. A word's dictionary entry
// holds its meaning, while its state in one shader lives in an essl_keyword_table slot with the
// same index. That table starts as a copy of the version 100 states, is replaced as a whole for
// another version, and is then adjusted word by word as extensions go on or off. classify_token
// finally combines the entry and its slot to decide what an identifier becomes.
struct Spelling {
  std::string_view text;
  TokenKind kind;
};

// Those with the same first character stand together, the longest first.
constexpr Spelling kPunctuation[] = {
    {";", Kind::Semicolon},
    {",", Kind::Comma},
    {"(", Kind::LeftParen},
    {")", Kind::RightParen},
    {"{", Kind::LeftBrace},
    {"}", Kind::RightBrace},
    {"[", Kind::LeftBracket},
    {"]", Kind::RightBracket},
    {".", Kind::Dot},
    {":", Kind::Colon},
    {"?", Kind::Question},
    {"#", Kind::Hash},
    {"\\", Kind::Backslash},
    {"~", Kind::Tilde},
    {"==", Kind::EqualEqual},
    {"=", Kind::Assign},
    {"!=", Kind::NotEqual},
    {"!", Kind::Bang},
    {"++", Kind::PlusPlus},
    {"+=", Kind::PlusAssign},
    {"+", Kind::Plus},
    {"--", Kind::MinusMinus},
    {"-=", Kind::MinusAssign},
    {"-", Kind::Minus},
    {"*=", Kind::StarAssign},
    {"*", Kind::Star},
    {"/=", Kind::SlashAssign},
    {"/", Kind::Slash},
    {"%=", Kind::PercentAssign},
    {"%", Kind::Percent},
    {"&&", Kind::AndAnd},
    {"&=", Kind::AndAssign},
    {"&", Kind::Ampersand},
    {"||", Kind::OrOr},
    {"|=", Kind::OrAssign},
    {"|", Kind::Bar},
    {"^^", Kind::XorXor},
    {"^=", Kind::XorAssign},
    {"^", Kind::Caret},
    {"<<=", Kind::ShiftLeftAssign},
    {"<<", Kind::ShiftLeft},
    {"<=", Kind::LessEqual},
    {"<", Kind::Less},
    {">>=", Kind::ShiftRightAssign},
    {">>", Kind::ShiftRight},
    {">=", Kind::GreaterEqual},
    {">", Kind::Greater},
};

// For each byte, where its spellings begin.
constexpr auto kFirstSpelling = [] {
  std::array<uint8_t, 1 << CHAR_BIT> first;
  // The table size, 47, stands for "no spelling begins with this byte", so a scan that starts
  // there ends at once.
  first.fill(std::size(kPunctuation));
  // Walking backwards lets the lowest index of each group be written last and win. For '<' the
  // writes are 42, 41, 40 and then 39, the place of "<<=", so a scan from there meets the longest
  // spelling first.
  for (size_t index = std::size(kPunctuation); index-- > 0;) first[kPunctuation[index].text[0]] = index;
  return first;
}();

// Names for kinds whose text varies or can't be printed. Hash isn't here because its name comes
// from the punctuation table.
constexpr Spelling kKindNames[] = {
    {"end of file", Kind::EndOfFile},
    {"__NEWL", Kind::Newline},
    {"float-point literal", Kind::FloatLiteral},
    {"signed integer literal", Kind::IntLiteral},
    {"unsigned integer literal", Kind::UintLiteral},
    {"identifier", Kind::Identifier},
};

// With the defaults the word is a keyword in all versions. Where both version sets hold a version,
// the keyword set wins in state_in, so "switch" (kFrom300, kAlways) is reserved in 100 and a
// keyword from 300 on.
constexpr essl_keyword_entry word(std::string_view name, Kind kind, Versions versions = kAlways,
                                  Versions reserved = kNever, Extension extension = Extension::None) {
  return {name, kind, versions, reserved, extension};
}

// The enumerator is stored as a bare number, and Token::qualifier casts it back without a check.
// The kind must therefore name the class that the value belongs to: Kind::Storage goes with
// Storage, Kind::Memory with TypeQualifier.
template <typename Qualifier>
constexpr essl_keyword_entry qualifier(std::string_view name, Kind kind, Qualifier value, Versions versions = kAlways,
                                       Versions reserved = kNever, Extension extension = Extension::None) {
  return {name, kind, versions, reserved, extension, static_cast<uint16_t>(value)};
}

constexpr essl_keyword_entry vector(std::string_view name, TypeKind kind, uint8_t size) {
  return {.name = name, .kind = Kind::TypeName, .keyword_in = kAlways, .type_kind = kind, .vector_size = size};
}

// Unsigned types share TypeKind::Int with the signed ones and differ by the last field,
// is_unsigned.
constexpr essl_keyword_entry uint_vector(std::string_view name, uint8_t size) {
  return {name, Kind::TypeName, kFrom300, kNever, Extension::None, 0, TypeKind::Int, size, 0, true};
}

// The name counts columns first, but the entry stores rows first, as the size of one column
// vector. "mat2x3" gives vector_size 3 and columns 2.
constexpr essl_keyword_entry matrix(std::string_view name, uint8_t columns, uint8_t rows,
                                    Versions versions = kFrom300) {
  return {name, Kind::TypeName, versions, kNever, Extension::None, 0, TypeKind::Float, rows, columns};
}

// A word with neither a keyword version nor a reserved one, such as "__pixel_localEXT", stays an
// identifier until its extension is turned on. "restrict" shows three stages: an identifier in
// 100, reserved in 300, and a keyword from 310.
constexpr essl_keyword_entry kKeywords[] = {
    word("break", Kind::Break),
    word("continue", Kind::Continue),
    word("discard", Kind::Discard),
    word("do", Kind::Do),
    word("else", Kind::Else),
    word("for", Kind::For),
    word("if", Kind::If),
    word("return", Kind::Return),
    word("while", Kind::While),
    word("struct", Kind::Struct),
    word("true", Kind::True),
    word("false", Kind::False),
    word("precision", Kind::PrecisionStatement),
    word("switch", Kind::Switch, kFrom300, kAlways),
    word("default", Kind::Default, kFrom300, kAlways),
    word("case", Kind::Case, kFrom300),
    word("invariant", Kind::Invariant),
    word("layout", Kind::Layout, kFrom300),
    word("precise", Kind::Precise, kNever, kFrom310, Extension::GpuShader5),

    qualifier("smooth", Kind::Interpolation, Interpolation::Smooth, kFrom300),
    qualifier("flat", Kind::Interpolation, Interpolation::Flat, kFrom300, kAlways),
    qualifier("centroid", Kind::Auxiliary, Auxiliary::Centroid, kFrom300),
    qualifier("patch", Kind::Auxiliary, Auxiliary::Patch, kNever, kFrom300, Extension::TessellationShader),
    qualifier("sample", Kind::Auxiliary, Auxiliary::Sample, kNever, kFrom300, Extension::MultisampleInterpolation),
    qualifier("const", Kind::Storage, Storage::Const),
    qualifier("attribute", Kind::Storage, Storage::Attribute, kOnly100, kAlways),
    qualifier("varying", Kind::Storage, Storage::Varying, kOnly100, kAlways),
    qualifier("uniform", Kind::Storage, Storage::Uniform),
    qualifier("in", Kind::Storage, Storage::In),
    qualifier("out", Kind::Storage, Storage::Out),
    qualifier("inout", Kind::Storage, Storage::InOut),
    qualifier("shared", Kind::Storage, Storage::Shared, kFrom310),
    qualifier("buffer", Kind::Storage, Storage::Buffer, kFrom310),
    qualifier("__pixel_localEXT", Kind::Storage, Storage::PixelLocal, kNever, kNever, Extension::PixelLocalStorage),
    qualifier("__pixel_local_inEXT", Kind::Storage, Storage::PixelLocalIn, kNever, kNever,
              Extension::PixelLocalStorage),
    qualifier("__pixel_local_outEXT", Kind::Storage, Storage::PixelLocalOut, kNever, kNever,
              Extension::PixelLocalStorage),
    qualifier("lowp", Kind::Precision, Precision::Low),
    qualifier("mediump", Kind::Precision, Precision::Medium),
    qualifier("highp", Kind::Precision, Precision::High),
    qualifier("volatile", Kind::Memory, TypeQualifier::Volatile, kFrom310, kAlways),
    qualifier("restrict", Kind::Memory, TypeQualifier::Restrict, kFrom310, kFrom300),
    qualifier("coherent", Kind::Memory, TypeQualifier::Coherent, kFrom310, kFrom300),
    qualifier("readonly", Kind::Memory, TypeQualifier::ReadOnly, kFrom310, kFrom300),
    qualifier("writeonly", Kind::Memory, TypeQualifier::WriteOnly, kFrom310, kFrom300),

    vector("void", TypeKind::Void, 1),
    vector("float", TypeKind::Float, 1),
    vector("vec2", TypeKind::Float, 2),
    vector("vec3", TypeKind::Float, 3),
    vector("vec4", TypeKind::Float, 4),
    vector("int", TypeKind::Int, 1),
    vector("ivec2", TypeKind::Int, 2),
    vector("ivec3", TypeKind::Int, 3),
    vector("ivec4", TypeKind::Int, 4),
    vector("bool", TypeKind::Bool, 1),
    vector("bvec2", TypeKind::Bool, 2),
    vector("bvec3", TypeKind::Bool, 3),
    vector("bvec4", TypeKind::Bool, 4),
    uint_vector("uint", 1),
    uint_vector("uvec2", 2),
    uint_vector("uvec3", 3),
    uint_vector("uvec4", 4),
    matrix("mat2", 2, 2, kAlways),
    matrix("mat3", 3, 3, kAlways),
    matrix("mat4", 4, 4, kAlways),
    matrix("mat2x2", 2, 2),
    matrix("mat2x3", 2, 3),
    matrix("mat2x4", 2, 4),
    matrix("mat3x2", 3, 2),
    matrix("mat3x3", 3, 3),
    matrix("mat3x4", 3, 4),
    matrix("mat4x2", 4, 2),
    matrix("mat4x3", 4, 3),
    matrix("mat4x4", 4, 4),
    {"atomic_uint", Kind::TypeName, kFrom310, kFrom300, Extension::None, 0, TypeKind::AtomicUint},
    {"yuvCscStandardEXT", Kind::TypeName, kNever, kNever, Extension::YuvTarget, 0, TypeKind::YuvStandard},
    word("packed", Kind::Reserved, kNever, kOnly100),
};

// These are added with kNever and kAlways, so their base state is Reserved in each version.
constexpr std::string_view kAlwaysReserved[] = {
    "asm",
    "class",
    "union",
    "enum",
    "typedef",
    "template",
    "this",
    "goto",
    "inline",
    "noinline",
    "public",
    "static",
    "extern",
    "external",
    "interface",
    "long",
    "short",
    "double",
    "half",
    "fixed",
    "unsigned",
    "superp",
    "input",
    "output",
    "hvec2",
    "hvec3",
    "hvec4",
    "dvec2",
    "dvec3",
    "dvec4",
    "fvec2",
    "fvec3",
    "fvec4",
    "sampler1D",
    "sampler1DShadow",
    "sampler2DRect",
    "sampler3DRect",
    "sampler2DRectShadow",
    "sizeof",
    "cast",
    "namespace",
    "using",
};

// In version 100 these are plain identifiers that a shader may use as names.
constexpr std::string_view kReservedFrom300[] = {
    "resource",       "noperspective",   "subroutine",    "common",          "partition",
    "active",         "filter",          "image1D",       "iimage1D",        "uimage1D",
    "image1DArray",   "iimage1DArray",   "uimage1DArray", "sampler1DArray",  "sampler1DArrayShadow",
    "isampler1D",     "isampler1DArray", "usampler1D",    "usampler1DArray", "isampler2DRect",
    "usampler2DRect",
};

// Every word that is a keyword, or reserved, in some version or by some extension; indexed by `index`.
// Every word, and where each lies by its name: a table of slots, as every identifier of a shader is looked for here and
// most are not words.
class KeywordDictionary {
 public:
  // The order of the loops settles clashes, because add keeps the first entry of a name: the
  // keyword table wins over the reserved lists, and those win over the opaque types.
  KeywordDictionary() {
    for (const essl_keyword_entry& entry : kKeywords) add(entry);
    for (std::string_view reserved : kAlwaysReserved) add(word(reserved, Kind::Reserved, kNever, kAlways));
    for (std::string_view reserved : kReservedFrom300) add(word(reserved, Kind::Reserved, kNever, kFrom300));
    for (const OpaqueTypeInfo& type : opaque_types()) {
      add({type.name, Kind::TypeName, type.keyword_in, type.reserved_in, type.extension, 0, type.kind});
    }
  }

  // Gives null for a name that isn't a word. The pointer goes into `words`, so it stays good only
  // while nothing more is added; after construction the dictionary is const, which lets tokens
  // keep it.
  const essl_keyword_entry* find(std::string_view name) const {
    // The probe wraps from slot 4095 to 0. It has no other bound than an empty slot, which add
    // guarantees by keeping the table less than half full on entry.
    for (size_t slot = home(name);; slot = (slot + 1) & (slots_.size() - 1)) {
      if (slots_[slot] == kEmptySlot) return nullptr;
      if (words[slots_[slot]].name == name) return &words[slots_[slot]];
    }
  }

  std::vector<essl_keyword_entry> words;

 private:
  static constexpr uint16_t kEmptySlot = UINT16_MAX;
  // Far more slots than words, so that a name that is none ends at an empty slot in a step or two.
  static constexpr size_t kSlots = 4096;

  // Starting from the length and mixing in each byte makes the hash depend on the whole name. The
  // mask works as a remainder only because the slot count is a power of two.
  size_t home(std::string_view name) const {
    GoldenRatioMixer hash(name.size());
    for (unsigned char byte : name) hash.mix(byte);
    return static_cast<size_t>(hash.value()) & (slots_.size() - 1);
  }

  // A word already there keeps its entry.
  void add(essl_keyword_entry entry) {
    if (find(entry.name)) return;
    // Keeps empty slots for find to stop at, and keeps each index below 2048, so that none can
    // equal kEmptySlot.
    QUOR_ASSERT(words.size() < kSlots / 2);
    entry.index = static_cast<uint16_t>(words.size());
    // Probes in the same order as find, so a later lookup passes the same occupied slots and
    // arrives here.
    size_t slot = home(entry.name);
    while (slots_[slot] != kEmptySlot) slot = (slot + 1) & (slots_.size() - 1);
    slots_[slot] = entry.index;
    words.push_back(entry);
  }

  // Filled by its initializer before the constructor body runs, which matters because the first
  // add already probes it.
  std::vector<uint16_t> slots_ = std::vector<uint16_t>(kSlots, kEmptySlot);
};

// Built on first use. The language makes this initialization happen once even when several threads
// arrive together.
const KeywordDictionary& keyword_dictionary() {
  static const KeywordDictionary dictionary;
  return dictionary;
}

const essl_keyword_entry* find_keyword(std::string_view name) { return keyword_dictionary().find(name); }

// The version alone decides here; extensions are laid over this result later. The keyword test
// must come first, since "default" in 300 is in both sets and has to come out as Keyword.
essl_keyword_state state_in(const essl_keyword_entry& entry, Version version) {
  if (entry.keyword_in.has_any(version)) return essl_keyword_state::Keyword;
  if (entry.reserved_in.has_any(version)) return essl_keyword_state::Reserved;
  return essl_keyword_state::None;
}

// The external sampler is a word of both image-external extensions.
bool is_word_of(const essl_keyword_entry& entry, Extension id) {
  return entry.extension == id || (id == Extension::ImageExternalEssl3 && entry.extension == Extension::ImageExternal);
}

// An extension in force that makes the word of `id` a keyword: `id` itself while it is a part of the version, or
// the other image-external extension.
Extension extension_in_force(const essl_keyword_entry& entry, const essl_language_context& language, Extension id) {
  // `id` comes first so that it stays the owner if it is still in force. For a word of
  // ImageExternal when ImageExternalEssl3 is disabled, the second candidate keeps the word on if
  // ImageExternal is enabled; in the opposite case the third does.
  for (Extension owner : {id, entry.extension, Extension::ImageExternalEssl3}) {
    // The membership test stops ImageExternalEssl3, which is tried for all words, from claiming
    // one of an unrelated extension.
    if (is_word_of(entry, owner) && language._essl_extension_enabled(owner)) return owner;
  }
  return Extension::None;
}

}  // namespace

// A linear search through both tables. Keyword kinds are in neither, so asking for one by kind
// alone gives "<error>"; the overload for a token uses its text instead.
std::string_view _essl_token_name(TokenKind kind) {
  for (std::span<const Spelling> table :
       {std::span<const Spelling>(kKindNames), std::span<const Spelling>(kPunctuation)}) {
    for (const Spelling& spelling : table) {
      if (spelling.kind == kind) return spelling.text;
    }
  }
  return "<error>";
}

std::string_view _essl_token_name(const Token& token) {
  // Relies on the order of TokenKind: the kinds up to Identifier are named by kind, and from
  // Reserved on the text is used.
  return token.kind <= Kind::Identifier ? _essl_token_name(token.kind) : token.text;
}

// `text` must not be empty, as its first byte is read before any test. For "<<=x" the scan starts
// at "<<=" and returns length 3; for "<5" it passes "<<=", "<<" and "<=" and returns "<" with
// length 1. Running on past the group is harmless, because later spellings begin with another
// character.
std::pair<TokenKind, size_t> match_punctuation(std::string_view text) {
  for (size_t index = kFirstSpelling[static_cast<uint8_t>(text[0])]; index < std::size(kPunctuation); ++index) {
    const Spelling& spelling = kPunctuation[index];
    if (text.starts_with(spelling.text)) return {spelling.kind, spelling.text.size()};
  }
  return {Kind::EndOfFile, 0};
}

namespace {

// The position of a version here is also its position in the array that slots_in builds.
constexpr Version kKeywordVersions[] = {Version::Es100, Version::Es300, Version::Es310, Version::Es320};

// Every word's slot in a version, without any extension: made once for the process, and copied for each shader.
const std::vector<essl_keyword_table::Slot>& slots_in(Version version) {
  static const auto by_version = [] {
    std::array<std::vector<essl_keyword_table::Slot>, std::size(kKeywordVersions)> slots;
    for (size_t index = 0; index < slots.size(); ++index) {
      for (const essl_keyword_entry& entry : keyword_dictionary().words) {
        const essl_keyword_state state = state_in(entry, kKeywordVersions[index]);
        // Pushed in dictionary order, so that a slot's place equals the entry's index. The state
        // is stored twice: the first copy changes with extensions, the second is what the word
        // falls back to.
        slots[index].push_back({state, state, Extension::None});
      }
    }
    return slots;
  }();
  const auto known = std::ranges::find(kKeywordVersions, version);
  // A version that isn't listed has no slots, and the index below would run past the array.
  QUOR_ASSERT(known != std::end(kKeywordVersions));
  return by_version[known - std::begin(kKeywordVersions)];
}

}  // namespace

// The shared slots are copied, so switching words in one shader doesn't touch another's table.
essl_keyword_table::essl_keyword_table() : slots_(slots_in(Version::Es100)) {}

// The index isn't checked. The entry must come from the dictionary, since one built by hand has
// index 0 and would reach the slot of the first word.
essl_keyword_table::Slot& essl_keyword_table::slot(const essl_keyword_entry& entry) { return slots_[entry.index]; }

const essl_keyword_table::Slot& essl_keyword_table::slot(const essl_keyword_entry& entry) const {
  return slots_[entry.index];
}

void _essl_token_stream_add_300es_keywords(essl_keyword_table& keywords, Version version) {
  // Replaces all slots, and with them any extension state set before. Extension words therefore
  // have to be switched on after this call.
  keywords.reset(slots_in(version));
}

void _essl_preprocessor_register_version_keywords(essl_keyword_table& keywords, const essl_language_context& language) {
  for (const ExtensionInfo& extension : essl_extension_table) {
    if (extension.id == Extension::None || !extension.included_in.has_any(language.version)) continue;
    // Treated like an enable directive, so these words end as ByExtension with a recorded owner,
    // not as Keyword.
    _essl_preprocessor_switch_extension_keywords(keywords, language, extension.id, essl_extension_behavior::Enable);
  }
}

void _essl_preprocessor_switch_extension_keywords(essl_keyword_table& keywords, const essl_language_context& language,
                                                  Extension id, essl_extension_behavior behavior) {
  for (const essl_keyword_entry& entry : keyword_dictionary().words) {
    if (!is_word_of(entry, id)) continue;
    essl_keyword_table::Slot& slot = keywords.slot(entry);
    // When disabling, `language` must already show `id` as disabled; otherwise extension_in_force
    // finds it still enabled and the words stay on. When turning on, `id` becomes the owner even
    // if the other image-external extension held the word before.
    Extension owner = behavior != essl_extension_behavior::Disable ? id : extension_in_force(entry, language, id);
    slot.extension = owner;
    // With no owner left, the word returns to its version state, which may be Reserved and not an
    // identifier: "sample" in 300 goes back to Reserved.
    slot.state = owner != Extension::None ? essl_keyword_state::ByExtension : slot.base_state;
  }
}

bool _essl_keyword_is_reserved(const essl_keyword_table& keywords, const essl_keyword_entry& entry) {
  return keywords.slot(entry).state == essl_keyword_state::Reserved;
}

Extension _essl_keyword_extension(const essl_keyword_table& keywords, const essl_keyword_entry& entry) {
  return keywords.slot(entry).extension;
}

void classify_token(Token& token, const essl_keyword_table& keywords, const essl_language_context& language) {
  // Depends on the order of TokenKind. In version 100 "%" and "<<" become Reserved, while "&&",
  // "||" and "^^" lie before Tilde and are left alone. The text is kept, so messages can still
  // show the operator.
  if (language.is_es100() && token.kind >= Kind::Tilde && token.kind <= Kind::OrAssign) token.kind = Kind::Reserved;
  if (!token.is(Kind::Identifier)) return;
  const essl_keyword_entry* entry = find_keyword(token.text);
  if (!entry) return;
  // A reserved word gets no keyword entry, so `keyword` must not be read on a Reserved token.
  if (_essl_keyword_is_reserved(keywords, *entry)) {
    token.kind = Kind::Reserved;
  } else if (keywords.slot(*entry).state != essl_keyword_state::None) {
    // Reached for Keyword and ByExtension alike. A word whose state is None, such as "packed" from
    // 300 on, stays an identifier.
    token.kind = entry->kind;
    token.keyword = entry;
  }
}

Extension extension_of_type(const essl_type& type, const essl_language_context& language) {
  return type.is_opaque() ? effective_extension(language, type.opaque().extension) : Extension::None;
}

}  // namespace quor::essl

#include <algorithm>
#include <charconv>
#include <map>

#include "gpu/isa/assembly.h"
#include "gpu/isa/encoder.h"
#include "gpu/isa/text/header_words.h"

namespace quor::gpu::isa {
namespace {

struct SyntaxError {
  std::string message;
};

[[noreturn]] void reject(std::string_view what, std::string_view text) {
  throw SyntaxError{std::string(what) + ": " + std::string(text)};
}

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> words;
  for (size_t start; (start = text.find_first_not_of(separators)) != text.npos;) {
    text.remove_prefix(start);
    words.push_back(text.substr(0, text.find_first_of(separators)));
    text.remove_prefix(words.back().size());
  }
  return words;
}

template <typename T, typename... Base>
std::optional<T> parseWhole(std::string_view text, Base... base) {
  T value{};
  auto [end, error] = std::from_chars(text.begin(), text.end(), value, base...);
  return error == std::errc() && end == text.end() ? std::optional(value) : std::nullopt;
}

// An integer, or a number with a point, which stands for its single-precision bits.
std::optional<uint64_t> parseNumber(std::string_view text) {
  if (text.starts_with("0x")) return parseWhole<uint64_t>(text.substr(2), 16);
  if (std::optional<int64_t> integer = parseWhole<int64_t>(text)) return *integer;
  std::optional<float> real = text.find('.') != text.npos ? parseWhole<float>(text) : std::nullopt;
  return real ? std::optional<uint64_t>(std::bit_cast<uint32_t>(*real)) : std::nullopt;
}

std::optional<unsigned> parseNumbered(std::string_view text, char prefix) {
  return text.starts_with(prefix) ? parseWhole<unsigned>(text.substr(1)) : std::nullopt;
}

PackedModifierList listOf(const ModifiedName& name) {
  if (name.modifiers.size() > PackedModifierList::kCapacity) reject("too many modifiers", name.base);
  PackedModifierList list;
  for (ModId modifier : name.modifiers) list.add(modifier);
  return list;
}

class Assembler {
 public:
  explicit Assembler(Features features) : features_(features) {}

  void readLine(std::string_view line) {
    std::vector<std::string_view> words = split(line.substr(0, line.find(';')), " \t,");
    if (words.empty()) return;
    bool closes = words.back() == "}";
    if (closes) words.pop_back();
    if (!words.empty()) readStatement(words);
    if (closes) finishClause();
  }

  std::vector<uint8_t> link() {
    if (clause_) reject("missing", "}");
    for (auto [start, fixup] : fixups_) {
      auto label = labels_.find(fixup.symbol);
      if (label == labels_.end()) reject("undefined label", names_[fixup.symbol]);
      QUOR_ASSERT(applyFixup(fixup.kind, code_, start + fixup.offset, label->second - start));
    }
    return std::move(code_);
  }

 private:
  void readStatement(std::span<const std::string_view> words) {
    if (clause_) return place(words);
    if (words[0].ends_with(':')) {
      labels_[symbol(words[0].substr(0, words[0].size() - 1))] = code_.size();
      if (words.size() > 1) readStatement(words.subspan(1));
      return;
    }
    if (words[0] != "{") reject("expected a label or a clause", words[0]);
    clause_.emplace();
    nextSlot_ = 0;
    for (std::string_view word : words.subspan(1)) readHeaderWord(word);
  }

  void readHeaderWord(std::string_view text) {
    std::vector<std::string_view> parts = split(text, "()");
    auto word = parts.empty() ? std::end(kHeaderWords) : std::ranges::find(kHeaderWords, parts[0], &HeaderWord::name);
    if (word == std::end(kHeaderWords)) reject("unknown header word", text);
    std::optional<unsigned> value = parts.size() == 2 ? parseWhole<unsigned>(parts[1]) : word->value;
    bool isWait = word->field.first == ClauseHeader::kWaitMask.first;
    if (!value || *value > (isWait ? kDependencySlotCount - 1 : word->field.max())) reject("bad value", text);
    if (isWait) return clause_->header.addWaits(1 << *value);
    clause_->header.set(word->field, *value);
  }

  SymbolId symbol(std::string_view name) {
    auto found = std::ranges::find(names_, name);
    if (found == names_.end()) found = names_.insert(found, name);
    return found - names_.begin();
  }

  Operand readOperand(std::string_view text) {
    ModifiedName name = parseModifiedName(text);
    bool high = std::erase(name.modifiers, ModId::w1);
    std::erase(name.modifiers, ModId::w0);
    Operand operand;
    if (auto number = parseNumbered(name.base, 'r')) {
      if (*number >= kRegisterCount) reject("no such register", text);
      operand = Operand::reg(*number);
    } else if (auto temporary = parseNumbered(name.base, 't')) {
      operand = Operand::temporary(*temporary);
    } else if (auto slot = parseFAUName(name.base)) {
      operand = Operand::fau(*slot, high);
    } else if (auto value = parseNumber(name.base)) {
      operand = Operand::constant(*value);
    } else if (name.base != "_") {
      operand = Operand::address(symbol(name.base), high);
    }
    return operand.with(listOf(name));
  }

  Instruction readInstruction(std::string_view mnemonic, std::span<const std::string_view> operands) {
    ModifiedName name = parseModifiedName(mnemonic);
    std::optional<Opcode> opcode = lookupMnemonic(name.base);
    if (!opcode) reject("unknown instruction", mnemonic);
    Instruction instruction{.opcode = *opcode, .modifiers = listOf(name)};
    bool hasResult = instruction.record().result != ResultKind::None;
    if (operands.size() != hasResult + instruction.usedSources().size()) reject("wrong number of operands", mnemonic);
    if (hasResult) {
      std::vector<std::string_view> targets = split(operands[0], ":");
      if (!targets.empty()) instruction.result = readOperand(targets[0]);
      if (targets.size() > 1) instruction.temporary = parseNumbered(targets[1], 't');
    }
    for (size_t index = 0; index < instruction.usedSources().size(); ++index) {
      instruction.sources[index] = readOperand(operands[hasResult + index]);
    }
    return instruction;
  }

  void place(std::span<const std::string_view> words) {
    std::string_view mnemonic = words[0];
    std::optional<Pipe> wanted;
    if (mnemonic.starts_with('*') || mnemonic.starts_with('+')) wanted = mnemonic[0] == '*' ? Pipe::Fma : Pipe::Add;
    Instruction instruction = readInstruction(mnemonic.substr(wanted.has_value()), words.subspan(1));

    for (unsigned slot : {nextSlot_, nextSlot_ + 1}) {
      Pipe pipe = kPipes[slot % std::size(kPipes)];
      std::optional<Opcode> form = formOnPipe(instruction.opcode, pipe, features_);
      if (wanted.value_or(pipe) != pipe || !form || !instruction.modifiersFit(*form)) continue;
      instruction.opcode = *form;
      clause_->tuples.resize(slot / std::size(kPipes) + 1, initTupleNops(instruction.record().traits.has(Trait::Wide)));
      clause_->tuples.back()[pipe] = instruction;
      nextSlot_ = slot + 1;
      return;
    }
    reject("no pipe has this form", mnemonic);
  }

  void finishClause() {
    if (!clause_) reject("unexpected", "}");
    if (clause_->tuples.empty()) clause_->tuples.emplace_back();
    // Text that names no temporaries reads in order; text that does is exact.
    auto namesTemporary = [](const VestrelTuple& tuple) {
      return tuple.slots[0].temporary || tuple.slots[1].temporary;
    };
    if (std::ranges::none_of(clause_->tuples, namesTemporary)) forwardResults(*clause_);

    EncodedClause encoded = encodeClause(*clause_, features_);
    if (!encoded.error.empty()) throw SyntaxError{encoded.error};
    for (const Fixup& fixup : encoded.fixups) fixups_.emplace_back(code_.size(), fixup);
    code_.insert(code_.end(), encoded.bytes.begin(), encoded.bytes.end());
    clause_.reset();
  }

  Features features_;
  std::optional<VestrelClause> clause_;
  unsigned nextSlot_ = 0;
  std::vector<uint8_t> code_;
  std::vector<std::string_view> names_;
  std::map<SymbolId, uint64_t> labels_;
  std::vector<std::pair<uint64_t, Fixup>> fixups_;  // With the offset of their clause.
};

}  // namespace

Assembled assemble(std::string_view text, Features features) {
  Assembler assembler(features);
  unsigned number = 0;
  try {
    while (!text.empty()) {
      std::string_view line = text.substr(0, text.find('\n'));
      text.remove_prefix(std::min(text.size(), line.size() + 1));
      ++number;
      assembler.readLine(line);
    }
    return {assembler.link(), {}};
  } catch (const SyntaxError& error) {
    return {{}, "line " + std::to_string(number) + ": " + error.message};
  }
}

}  // namespace quor::gpu::isa

/*
 * Turns assembly text into the bytes of a shader. assemble() hands the text line by line to an
 * Assembler, which keeps the clause being read between lines, encodes it at its closing brace and
 * appends the bytes. Labels may be used before they are defined, so references are collected as
 * fixups and filled in by link() after the last line. Errors travel as a SyntaxError exception up
 * to assemble(), which returns them as text with a line number.
 */
#include <algorithm>
#include <charconv>
#include <map>

#include "gpu/isa/assembly.h"
#include "gpu/isa/encoder.h"
#include "gpu/isa/header_flags.h"

namespace quor::gpu::isa {
namespace {

// Thrown by the readers below and caught in assemble(), so it doesn't leave this file.
struct SyntaxError {
  std::string message;
};

[[noreturn]] void reject(std::string_view what, std::string_view text) {
  throw SyntaxError{std::string(what) + ": " + std::string(text)};
}

// Runs of separators count as one and no word is empty: "r0, r1" split at blanks and commas gives
// "r0" and "r1". The words are views into `text` and live no longer than it does.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> words;
  for (size_t start; (start = text.find_first_not_of(separators)) != text.npos;) {
    text.remove_prefix(start);
    words.push_back(text.substr(0, text.find_first_of(separators)));
    text.remove_prefix(words.back().size());
  }
  return words;
}

// Accepts the text only if the number uses all of it: "12" parses, "12x" and "" don't. `base` is
// passed on for integers and left out for floats, whose from_chars has no such parameter.
template <typename T, typename... Base>
std::optional<T> parseWhole(std::string_view text, Base... base) {
  T value{};
  auto [end, error] = std::from_chars(text.begin(), text.end(), value, base...);
  return error == std::errc() && end == text.end() ? std::optional(value) : std::nullopt;
}

// An integer, or a number with a point, which stands for its single-precision bits.
std::optional<uint64_t> parseNumber(std::string_view text) {
  // Hexadecimal covers all 64 bits, while decimals are read as signed, so -1 becomes 64 one bits.
  if (text.starts_with("0x")) return parseWhole<uint64_t>(text.substr(2), 16);
  if (std::optional<int64_t> integer = parseWhole<int64_t>(text)) return *integer;
  // The point is required because from_chars would also take words such as "inf" as floats, and
  // those are to stay names. 1.0 gives 0x3f800000.
  std::optional<float> real = text.find('.') != text.npos ? parseWhole<float>(text) : std::nullopt;
  return real ? std::optional<uint64_t>(std::bit_cast<uint32_t>(*real)) : std::nullopt;
}

// "r12" with the prefix 'r' gives 12; "r" and "rx" give nothing, so the caller can go on to read
// them as something else. The number's range is left to the caller.
std::optional<unsigned> parseNumbered(std::string_view text, char prefix) {
  return text.starts_with(prefix) ? parseWhole<unsigned>(text.substr(1)) : std::nullopt;
}

// The list has a fixed capacity, so the count is checked before the first modifier is added.
PackedModifierList listOf(const ModifiedName& name) {
  if (name.modifiers.size() > PackedModifierList::kCapacity) reject("too many modifiers", name.base);
  PackedModifierList list;
  for (ModId modifier : name.modifiers) list.add(modifier);
  return list;
}

// Takes the lines in order through readLine() and then one call of link(), which moves the code
// out. The text has to outlive the object, since names are kept as views into it.
class Assembler {
 public:
  explicit Assembler(Features features) : features_(features) {}

  // The closing brace counts when it is the last word of a line, set off by a blank or a comma.
  // Instructions may share its line, but not the line of the opening brace, where everything up to
  // a "}" is read as header flags.
  void readLine(std::string_view line) {
    line = line.substr(0, line.find(';'));
    if (!clause_) line = readClauseStart(line);
    std::vector<std::string_view> words = split(line, " \t,");
    if (words.empty()) return;
    bool closes = words.back() == "}";
    if (closes) words.pop_back();
    if (!words.empty()) readStatement(words);
    if (closes) finishClause();
  }

  // By now every label has its offset. A fixup gets the distance from the start of its clause, not
  // from the patched field: a clause at byte 32 that refers to a label at byte 80 is given 48.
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
    reject("expected a label or a clause", words[0]);
  }

  // Reads the labels, the brace and the header flags that open a clause; the rest of the line is left.
  std::string_view readClauseStart(std::string_view line) {
    size_t brace = line.find('{');
    for (std::string_view label : split(line.substr(0, brace), " \t")) {
      if (!label.ends_with(':') || label.size() == 1) reject("expected a label or a clause", label);
      // The size of the code so far is where the next clause will start; several labels in a row
      // share that offset, and one after the last clause marks the end of the code.
      labels_[symbol(label.substr(0, label.size() - 1))] = code_.size();
    }
    if (brace == line.npos) return {};
    clause_.emplace();
    nextSlot_ = 0;
    std::string_view header = line.substr(brace + 1);
    size_t closing = header.find('}');
    readHeader(header.substr(0, closing));
    // The brace itself is handed back, so for "{ end }" readLine() sees "}" and closes a clause
    // without instructions.
    return closing == header.npos ? std::string_view() : header.substr(closing);
  }

  // Flags as the printer writes them: "slot(1) end:reconverge wait(0, 2)".
  void readHeader(std::string_view text) {
    // With nothing but separators left, the search returns npos; the min() turns that into the
    // text's size, which leaves it empty and ends the loop.
    while (!(text = text.substr(std::min(text.size(), text.find_first_not_of(" \t:")))).empty()) {
      size_t end = text.find_first_of(" \t:(");
      std::string_view name = text.substr(0, end);
      std::vector<uint32_t> values;
      text.remove_prefix(name.size());
      if (text.starts_with('(')) {
        size_t closing = text.find(')');
        if (closing == text.npos) reject("missing", ")");
        for (std::string_view number : split(text.substr(1, closing - 1), " \t,")) {
          std::optional<uint32_t> value = parseWhole<uint32_t>(number);
          if (!value) reject("bad value", number);
          values.push_back(*value);
        }
        text.remove_prefix(closing + 1);
      }
      readHeaderFlag(name, values);
    }
  }

  void readHeaderFlag(std::string_view name, std::vector<uint32_t> values) {
    std::optional<HeaderFlag> flag = name.empty() ? std::nullopt : lookupHeaderFlag(name);
    if (!flag) reject("unknown header word", name);
    const HeaderFlagTy& info = getHeaderFlagInfo(*flag);
    bool numeric = *flag == HeaderFlag::Slot || *flag == HeaderFlag::Wait;
    // One comparison catches both mistakes: "slot" lacks its value, and "end(1)" has one too many.
    if (numeric == values.empty()) reject(numeric ? "missing value" : "unexpected value", name);
    // The values of a wait are slot numbers and not the mask itself, so their limit is the number
    // of slots rather than the width of the field.
    uint32_t limit = *flag == HeaderFlag::Wait ? kDependencySlotCount - 1 : low_mask(info.width);
    if (std::ranges::any_of(values, [&](uint32_t value) { return value > limit; })) reject("bad value", name);
    uint64_t header = clause_->header.bits;
    if (*flag == HeaderFlag::Wait) {
      // Slots that are already in the header are passed along, so flags add up: "wait(0) wait(2)"
      // applies both 0 and 2.
      for (unsigned slot : set_bits(getHeaderField(header, *flag))) values.push_back(slot);
    }
    std::string error;
    header = applyHeaderFlag(header, *flag, error, values);
    if (!error.empty()) reject(error, name);
    clause_->header.bits = header;
  }

  // A name's number is its index in names_, handed out at first use, whether that is a label or an
  // operand. Entries must not be removed or reordered, since labels_ and the fixups hold these
  // numbers.
  SymbolId symbol(std::string_view name) {
    auto found = std::ranges::find(names_, name);
    if (found == names_.end()) found = names_.insert(found, name);
    return found - names_.begin();
  }

  // The tests run from the narrowest form to the widest: register, temporary, FAU name, number,
  // and "_" for none. Whatever is left is a symbol, so a misspelt operand shows up in link() as an
  // undefined label.
  Operand readOperand(std::string_view text) {
    ModifiedName name = parseModifiedName(text);
    // The word selectors choose a half of the operand and are taken out here, so that listOf()
    // sees just the real modifiers; w0 is the default.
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
    // The opcode fixes the number of words: MOV_I32 has a result and one source, so it takes two.
    // This also keeps the indexing below in bounds.
    if (operands.size() != hasResult + instruction.usedSources().size()) reject("wrong number of operands", mnemonic);
    if (hasResult) {
      // "r0:t1" names a register and a temporary for the same result.
      std::vector<std::string_view> targets = split(operands[0], ":");
      if (!targets.empty()) instruction.result = readOperand(targets[0]);
      if (targets.size() > 1) instruction.temporary = parseNumbered(targets[1], 't');
    }
    for (size_t index = 0; index < instruction.usedSources().size(); ++index) {
      instruction.sources[index] = readOperand(operands[hasResult + index]);
    }
    return instruction;
  }

  // A leading '*' asks for the FMA pipe and '+' for the ADD pipe; without a mark the instruction
  // goes to the first pipe that has a form for it.
  void place(std::span<const std::string_view> words) {
    std::string_view mnemonic = words[0];
    std::optional<Pipe> wanted;
    if (mnemonic.starts_with('*') || mnemonic.starts_with('+')) wanted = mnemonic[0] == '*' ? Pipe::Fma : Pipe::Add;
    Instruction instruction = readInstruction(mnemonic.substr(wanted.has_value()), words.subspan(1));

    // Slots run through the pipes in turn, so the next two cover both. After an instruction in
    // slot 0, a second '*' passes over slot 1 and lands in slot 2, the next tuple; the slot passed
    // over keeps its NOP.
    for (unsigned slot : {nextSlot_, nextSlot_ + 1}) {
      Pipe pipe = kPipes[slot % std::size(kPipes)];
      std::optional<Opcode> form = formOnPipe(instruction.opcode, pipe, features_);
      if (wanted.value_or(pipe) != pipe || !form || !instruction.modifiersFit(*form)) continue;
      instruction.opcode = *form;
      // Slot numbers only grow, so this either adds a tuple of NOPs or leaves the size as it is,
      // and back() is the tuple wanted.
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
    // Must come before the bytes are appended, while the size of the code is still the offset of
    // this clause.
    for (const Fixup& fixup : encoded.fixups) fixups_.emplace_back(code_.size(), fixup);
    code_.insert(code_.end(), encoded.bytes.begin(), encoded.bytes.end());
    clause_.reset();
  }

  Features features_;
  // Holds a value between the opening and the closing brace; readLine() decides by it how to read
  // a line.
  std::optional<VestrelClause> clause_;
  // The first slot that is still free, counted over the whole clause: slot 3 is the second pipe of
  // tuple 1.
  unsigned nextSlot_ = 0;
  std::vector<uint8_t> code_;
  std::vector<std::string_view> names_;
  std::map<SymbolId, uint64_t> labels_;
  std::vector<std::pair<uint64_t, Fixup>> fixups_;  // With the offset of their clause.
};

}  // namespace

// After an error no code is returned, not even that of the clauses before it. Errors from link()
// carry the number of the last line.
Assembled assemble(std::string_view text, Features features) {
  Assembler assembler(features);
  unsigned number = 0;
  try {
    while (!text.empty()) {
      std::string_view line = text.substr(0, text.find('\n'));
      // The last line may lack its newline, and then size() + 1 would reach past the end.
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

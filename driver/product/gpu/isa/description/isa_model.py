"""Reads instructions.txt, modifiers.txt and codes.txt into one model of the instruction set.

An instruction word is `code + (variant << 3 * selectors) + the selectors`, where `variant` numbers the legal
combinations of the instruction's modifiers, immediates and null sources. Each instruction thus owns one range of words.
"""
import itertools
import math
import re
from dataclasses import dataclass, field
from pathlib import Path

FOLDER = Path(__file__).parent
SELECTOR_BITS = 3
WORD_BITS = {"fma": 23, "add": 20}
TWIN_SUFFIX = "_ON_ADD"
ROW = re.compile(r"(\S+)\s+(\S+)\s+(fma|add|both)\s+(d|@d|-)\((.*?)\)\s*(?:\[(.*?)\])?(.*?)\s: (.*)")
SOURCE = re.compile(r"([#@]?)(\w+)(\?)?(?:<(\d+))?(?::(\S+))?")
CODES_HEADER = """\
# The first instruction word and the number of words of each instruction. Saved program binaries hold these codes, so
# `generate_isa.py --allocate` keeps them and only places new or resized instructions.
"""


class DescriptionError(Exception):
    pass


@dataclass(frozen=True)
class Family:
    name: str
    default: str  # A member, "*" for an unnamed one, or "!" for none.
    members: tuple
    meaning: str

    @property
    def choices(self):
        """The modifier lists that select each member; the default is the empty list."""
        named = [(member,) for member in self.members if member != self.default]
        return named if self.default == "!" else [()] + named


@dataclass(frozen=True)
class Slot:
    """The modifiers of one source or of an instruction: groups of families of which one at a time may be chosen."""
    groups: tuple = ()

    @property
    def families(self):
        return [family for group in self.groups for family in group]

    @property
    def combinations(self):
        choices = [dict.fromkeys(choice for family in group for choice in family.choices) for group in self.groups]
        return [tuple(sorted(sum(chosen, ()))) for chosen in itertools.product(*choices)]


@dataclass(frozen=True)
class Source:
    name: str
    kind: str  # "Selector", "Immediate" or "Staging"
    nullable: bool
    limit: int
    slot: Slot

    @property
    def variants(self):
        return len(self.slot.combinations) * (self.limit or 1) * (2 if self.nullable else 1)


@dataclass
class Instruction:
    name: str
    operation: str  # The mnemonic without the twin's suffix.
    number: int
    pipe: str
    result: str
    sources: list
    slot: Slot
    attributes: dict
    meaning: str
    section: str
    twin: str = None
    code: int = None

    @property
    def alignment(self):
        return 1 << SELECTOR_BITS * sum(source.kind == "Selector" for source in self.sources)

    @property
    def size(self):
        return self.alignment * len(self.slot.combinations) * math.prod(source.variants for source in self.sources)

    @property
    def space(self):
        return self.pipe, "wide" in self.attributes

    @property
    def feature(self):
        return self.attributes.get("needs") or self.attributes.get(self.pipe + "_needs")


@dataclass
class InstructionSet:
    modifiers: list
    families: dict = field(default_factory=dict)
    aliases: dict = field(default_factory=dict)
    instructions: list = field(default_factory=list)

    def __post_init__(self):
        # A modifier's ModId is its place in the list, and the tables find names and ModIds by binary search.
        if self.modifiers != sorted(set(self.modifiers)):
            raise DescriptionError("modifiers.txt: the names must be distinct and in alphabetical order")

    def parse_slot(self, text, pipe):
        groups = []
        for group in ",".join(self.aliases.get(part, part) for part in (text or "").split(",")).split(","):
            names = [name.rstrip("*") for name in group.split("|") if name and (pipe == "fma" or name[-1] != "*")]
            if names:
                groups.append(tuple(self.families[name] for name in names))
        return Slot(tuple(groups))

    def parse_source(self, text, pipe):
        sigil, name, nullable, limit, families = SOURCE.fullmatch(text).groups()
        kind = {"": "Selector", "#": "Immediate", "@": "Staging"}[sigil]
        return Source(name, kind, bool(nullable), int(limit or 0), self.parse_slot(families, pipe))

    def add_family(self, line):
        words, meaning = line.split(" : ")
        _, name, default, *others = words.split()
        members = ([] if default in "*!" else [default]) + others
        if unknown := set(members) - set(self.modifiers):
            raise DescriptionError(f"family {name}: unknown modifiers {unknown}")
        self.families[name] = Family(name, default, tuple(members), meaning)

    def add_row(self, line, section):
        if not (match := ROW.fullmatch(line)):
            raise DescriptionError(f"cannot read: {line}")
        pattern, numbers, pipes, result, sources, families, attributes, meaning = match.groups()
        attributes = {key: value for key, _, value in (word.partition("=") for word in attributes.split())}
        pipes = ["fma", "add"] if pipes == "both" else [pipes]
        for name, number in itertools.zip_longest(expand_braces(pattern), numbers.split(","), fillvalue="-"):
            names = [name, name + TWIN_SUFFIX]
            for index, pipe in enumerate(pipes):
                self.instructions.append(Instruction(
                    names[index], name, nth_number(number, index) or 0, pipe, result,
                    [self.parse_source(source, pipe) for source in sources.split()], self.parse_slot(families, pipe),
                    attributes, meaning, section, names[1 - index] if len(pipes) == 2 else None,
                    nth_number(attributes.get("code", "-"), index)))

    def gaps(self, space):
        """The free ranges of a code space, lowest first. Fails if two instructions overlap."""
        start = 0
        placed = [each for each in self.instructions if each.space == space and each.code is not None]
        for each in sorted(placed, key=lambda each: each.code):
            if each.code < start:
                raise DescriptionError(f"the code of {each.name} overlaps another; run generate_isa.py --allocate")
            yield start, each.code
            start = each.code + each.size
        yield start, 1 << WORD_BITS[space[0]]

    def allocate(self):
        for each in sorted(self.instructions, key=lambda each: -each.size):
            if each.code is None:
                # The word 0 stays undefined, so that running into zeroed memory is a fault.
                starts = ((-(-max(start, 1) // each.alignment) * each.alignment, end) for start, end in self.gaps(each.space))
                each.code = next((start for start, end in starts if start + each.size <= end), None)
            if each.code is None:
                raise DescriptionError(f"no room for the {each.size} words of {each.name} on the {each.pipe} pipe")
        rows = [f"{each.name:28} {each.code:#08x} {each.size}\n" for each in self.instructions]
        (FOLDER / "codes.txt").write_text(CODES_HEADER + "".join(rows))

    def check_codes(self):
        if missing := [each.name for each in self.instructions if each.code is None]:
            raise DescriptionError(f"no code for {missing}; run generate_isa.py --allocate")
        for space in {each.space for each in self.instructions}:
            list(self.gaps(space))


def expand_braces(pattern):
    if match := re.fullmatch(r"(.*)\{(.*)\}(.*)", pattern):
        return [match[1] + choice + match[3] for choice in match[2].split(",")]
    return [pattern]


def nth_number(text, index):
    numbers = text.split("/")
    return int(numbers[index], 0) if index < len(numbers) and numbers[index] != "-" else None


def content_lines(name):
    return [line for line in (FOLDER / name).read_text().splitlines() if line.strip() and not line.startswith("#")]


def load():
    isa = InstructionSet(" ".join(content_lines("modifiers.txt")).split())
    section = ""
    for line in content_lines("instructions.txt"):
        keyword, _, rest = line.partition(" ")
        if keyword == "family":
            isa.add_family(line)
        elif keyword == "alias":
            isa.aliases.update([rest.split()])
        elif keyword == "section":
            section = rest
        else:
            isa.add_row(line, section)

    codes = {name: (int(code, 0), int(size)) for name, code, size in map(str.split, content_lines("codes.txt"))}
    for each in isa.instructions:
        code, size = codes.get(each.name, (None, None))
        if each.code is None and size == each.size:
            each.code = code
    return isa

// The register file: 64 general registers, the runs of 2 to 8 of them that hold wider values, the temporaries of a
// clause and the uniform registers.

let Namespace = "Vestrel" in {
  foreach Word = 0...7 in
    def subreg_#Word : SubRegIndex<32, !mul(Word, 32)>;

  // The two pairs are named here so that they take the numbers after their first words; TableGen adds the other runs
  // within a tuple (`subreg_1_subreg_2` ...) after the named indices, in the order in which the tuples need them.
  def subreg_0_subreg_1 : SubRegIndex<64, 0> {
    let CoveringSubRegIndices = [subreg_0, subreg_1];
  }
  def subreg_2_subreg_3 : SubRegIndex<64, 64> {
    let CoveringSubRegIndices = [subreg_2, subreg_3];
  }
}

defvar WordIndices = [subreg_0, subreg_1, subreg_2, subreg_3, subreg_4, subreg_5, subreg_6, subreg_7];

class VestrelReg<string name> : Register<name> {
  let Namespace = "Vestrel";
}

class VestrelTuple<string name, list<Register> words, list<SubRegIndex> indices> : RegisterWithSubRegs<name, words> {
  let Namespace = "Vestrel";
  let SubRegIndices = indices;
  let CoveredBySubRegs = true;
}

foreach I = 0...63 in
  def R#I : VestrelReg<"R"#I>, DwarfRegNum<[I]>;

class Run<string name, int first, list<int> offsets>
    : VestrelTuple<name, !foreach(Offset, offsets, !cast<Register>("R"#!add(first, Offset))),
                   !foreach(Offset, offsets, !cast<SubRegIndex>("subreg_"#Offset))>;

foreach I = 0...31 in def D#I : Run<"D"#I, !mul(I, 2), [0, 1]>;
foreach I = 0...30 in def P#I : Run<"P"#I, !mul(I, 2), [0, 1, 2]>;
foreach I = 0...15 in def Q#I : Run<"Q"#I, !mul(I, 4), [0, 1, 2, 3]>;
foreach I = 0...59 in def QUI#I : Run<"QUI"#I, I, [0, 1, 2, 3, 4]>;
foreach I = 0...58 in def S#I : Run<"S"#I, I, [0, 1, 2, 3, 4, 5]>;
foreach I = 0...57 in def SEP#I : Run<"SEP"#I, I, [0, 1, 2, 3, 4, 5, 6]>;
foreach I = 0...56 in def O#I : Run<"O"#I, I, [0, 1, 2, 3, 4, 5, 6, 7]>;

// The null registers: a result that is written to one of them is dropped.
def RN : VestrelReg<"RN">, DwarfRegNum<[64]>;
def RN1 : VestrelReg<"RN1">, DwarfRegNum<[65]>;
def DN : VestrelTuple<"DN", [RN, RN1], [subreg_0, subreg_1]>;

def HiddenReg : VestrelReg<"HiddenReg">, DwarfRegNum<[66]>;
// Shares its debug number with T0, to which a reader maps the number back.
def ImpReg : VestrelReg<"ImpReg">, DwarfRegNum<[67]>;

foreach I = 0...7 in
  def T#I : VestrelReg<"T"#I>, DwarfRegNum<[!add(67, I)]>;

foreach I = 0...127 in
  def UR#I : VestrelReg<"UR"#I>;

// A thread that keeps to R0-R15 and R48-R63 takes half the register space, and twice as many threads fit a core.
// `compact` hands those registers out first.
class GeneralClass<list<ValueType> types, int words, int alignment, dag members, dag compact>
    : RegisterClass<"Vestrel", types, alignment, members> {
  let Size = !mul(words, 32);
  let CopyCost = words;
  let AltOrders = [compact];
  let AltOrderSelect = [{ return Vestrel::prefersCompactRegisters(MF); }];
}

class TupleClass<list<ValueType> types, int words, int alignment, string format, int lastLow, int firstHigh, int last>
    : GeneralClass<types, words, alignment, (sequence format, 0, last),
                   (add (sequence format, 0, lastLow), (sequence format, firstHigh, last),
                        (sequence format, 0, last))>;

defvar WordTypes = [i32, f32, i8, i16, f16, v2i8, v4i8, v2i16, v2f16];

def FAU32Regs : RegisterClass<"Vestrel", WordTypes, 32, (sequence "UR%u", 0, 127)> {
  let Size = 32;
}

def GPRegs : GeneralClass<WordTypes, 1, 32, (add (sequence "R%u", 0, 63), RN, RN1, (sequence "T%u", 0, 7), HiddenReg),
                          (add (sequence "R%u", 0, 15), (sequence "R%u", 48, 63), (sequence "R%u", 16, 47), RN, RN1,
                               (sequence "T%u", 0, 7))>;

def GP64Regs : GeneralClass<[i64, f64, v8i8, v3i16, v4i16, v3f16, v4f16, v2i32, v2f32], 2, 64,
                            (add (sequence "D%u", 0, 31), DN),
                            (add (sequence "D%u", 0, 7), (sequence "D%u", 24, 31), (sequence "D%u", 8, 23), DN)>;

def GP96Regs : TupleClass<[v3i32, v3f32], 3, 128, "P%u", 6, 24, 30>;
def GP128Regs : TupleClass<[v4i32, v4f32, v16i8, v8i16, v8f16, v2i64, v2f64], 4, 128, "Q%u", 3, 12, 15>;
def GP160Regs : TupleClass<[untyped], 5, 256, "QUI%u", 11, 48, 59>;
def GP192Regs : TupleClass<[untyped], 6, 256, "S%u", 10, 48, 58>;
def GP224Regs : TupleClass<[untyped], 7, 256, "SEP%u", 9, 48, 57>;
def GP256Regs : TupleClass<[untyped], 8, 256, "O%u", 8, 48, 56>;

// A called function keeps R16 to R63 for its caller: the list names them, then the pairs, triples and quadruples that
// lie within them.
def VestrelCC_CSR : CalleeSavedRegs<(add (sequence "R%u", 16, 63), (sequence "D%u", 8, 31), (sequence "P%u", 8, 30),
                                         (sequence "Q%u", 4, 15))>;
def VestrelSRTBlendCC_CSR : CalleeSavedRegs<(add)>;
def EntryPointCC_CSR : CalleeSavedRegs<(add)>;

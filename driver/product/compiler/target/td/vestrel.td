// What LLVM's generators need to know of the target. The machine instructions come from the instruction set's own
// description; this file adds their operand kinds and the pseudo instructions.

include "llvm/Target/Target.td"
include "compiler/target/td/registers.td"
include "compiler/target/td/subtarget.td"

let OperandNamespace = "Vestrel" in {
  // A register, a constant, a word of the fast-access uniforms or a word of an address.
  let OperandType = "OPERAND_SOURCE" in {
    def Src32 : RegisterOperand<GPRegs>;
    def Src64 : RegisterOperand<GP64Regs>;
  }
  // The run of registers that a message reads or writes. Its width follows from the value, not from the opcode.
  let OperandType = "OPERAND_STAGING" in def Staging : Operand<untyped>;
  // A packed list of modifiers.
  let OperandType = "OPERAND_MODIFIERS" in def Mods : Operand<i64>;
}

// Results come first, then each source followed by its modifiers, then the modifiers of the instruction.
class VestrelInst<dag outs, dag ins> : Instruction {
  let Namespace = "Vestrel";
  let OutOperandList = outs;
  let InOperandList = ins;
  let isReMaterializable = !eq(NAME, "MOV_I32");
  let isAsCheapAsAMove = !eq(NAME, "MOV_I32");
}

include "gpu/isa/instructions.td"

class Pseudo<dag outs, dag ins> : VestrelInst<outs, ins> {
  let isPseudo = true;
  let hasSideEffects = false;
  let mayLoad = false;
  let mayStore = false;
}

let hasSideEffects = true in {
  def ADJCALLSTACKDOWN : Pseudo<(outs), (ins i32imm:$bytes, i32imm:$pushed)>;
  def ADJCALLSTACKUP : Pseudo<(outs), (ins i32imm:$bytes, i32imm:$popped)>;
}

let isCall = true, isConvergent = true, hasSideEffects = true in {
  let Defs = [R48] in def CALL : Pseudo<(outs), (ins Src32:$target)>;
  def CALL_PRELOADS : Pseudo<(outs), (ins Src32:$target)>;
}

let isReturn = true, isTerminator = true, isBarrier = true, hasSideEffects = true in {
  def RETURN : Pseudo<(outs), (ins)>;
  // Takes no slot: the header of its clause ends the thread.
  def RETURN_ENTRY : Pseudo<(outs), (ins)>;
}

let isReMaterializable = true, isAsCheapAsAMove = true in
def FRAME_ADDRESS : Pseudo<(outs GPRegs:$d), (ins i32imm:$object, i32imm:$offset)>;

// Of tuples that are wider than any access.
let mayStore = true in def SPILL_WIDE : Pseudo<(outs), (ins Staging:$data, i32imm:$slot)>;
let mayLoad = true in def RELOAD_WIDE : Pseudo<(outs Staging:$d), (ins i32imm:$slot)>;

// TEXC_STAGED on more registers than any value has. It becomes that as soon as its tuple has a register class.
let usesCustomInserter = true, isConvergent = true, Constraints = "$d = $data" in
def TEXC_STAGED_WIDE : Pseudo<(outs GP256Regs:$d), (ins GP256Regs:$data, Mods:$data_mods, Src32:$s, Mods:$s_mods, Src32:$t,
                                                        Mods:$t_mods, Src32:$word, Mods:$word_mods, Mods:$mods)>;

// An operation that takes a sequence of instructions; `routine` is its row in the table of expansions.
let usesCustomInserter = true in
def EXPAND : Pseudo<(outs GPRegs:$d), (ins i32imm:$routine, variable_ops)>;
// The same for a result of two words.
let usesCustomInserter = true in
def EXPAND_PAIR : Pseudo<(outs GP64Regs:$d), (ins i32imm:$routine, variable_ops)>;

// The quotient or remainder of 64-bit integers, through doubles or in words, whose expansion branches; `form` holds the
// bits of `WideDivisionForm`.
let usesCustomInserter = true in
def DIVREM_I64 : Pseudo<(outs GP64Regs:$d), (ins GP64Regs:$a, GP64Regs:$b, i32imm:$form)>;

// The stores of a vertex shader's position, which come as finished code (machine/prebuilt_code.h): the clip
// coordinates lie in R0 onward, and the registers that the code writes are lost. The direct forms store at the address
// that a position shader finds preloaded; the others at output `index` of the vertex. Renaming after allocation must
// leave the registers alone, since the code names them.
defvar AtPreloadedAddress = [R58, R59];
defvar OfVertex = [R61, R62];
defvar Scratch = [R4, R5, R6, R7, R8, R9, R10, R11, R12, R13, R14, R15];
let mayStore = true, hasSideEffects = true, hasExtraSrcRegAllocReq = true, hasExtraDefRegAllocReq = true in {
  let Uses = !listconcat([R0, R1, R2, R3], AtPreloadedAddress), Defs = Scratch in
  def STORE_POSITION_DIRECT_V4 : Pseudo<(outs), (ins)>;
  let Uses = !listconcat([R0, R1, R2], AtPreloadedAddress), Defs = Scratch in
  def STORE_POSITION_DIRECT_V3 : Pseudo<(outs), (ins)>;
  let Uses = !listconcat([R0, R1], AtPreloadedAddress), Defs = !listconcat([R2], Scratch) in
  def STORE_POSITION_DIRECT_V2 : Pseudo<(outs), (ins)>;
  let Uses = !listconcat([R0, R1, R2, R3], OfVertex), Defs = Scratch in
  def STORE_POSITION_V4 : Pseudo<(outs), (ins i32imm:$index)>;
  let Uses = !listconcat([R0, R1, R2], OfVertex), Defs = Scratch in
  def STORE_POSITION_V3 : Pseudo<(outs), (ins i32imm:$index)>;
  let Uses = !listconcat([R0, R1], OfVertex), Defs = !listconcat([R2], Scratch) in
  def STORE_POSITION_V2 : Pseudo<(outs), (ins i32imm:$index)>;
}

// Instructions that the pipe balancer lets run on either pipe. The clause former gives each the slot that suits it
// best: the pipe that runs its base instruction takes that, and the other pipe an instruction of another opcode that
// computes the same (machine/either_pipe.h).
class EitherPipe<VestrelInst Base> : Pseudo<Base.OutOperandList, Base.InOperandList>;
def FMUL_F32_EITHER_PIPE : EitherPipe<FMUL_F32>;
def FMUL_V2F16_EITHER_PIPE : EitherPipe<FMUL_V2F16>;
def MUX_I32_EITHER_PIPE : EitherPipe<MUX_I32>;
def MUX_V2I16_EITHER_PIPE : EitherPipe<MUX_V2I16>;
def FMIN_F32_EITHER_PIPE : EitherPipe<FMIN_F32>;
def FMAX_F32_EITHER_PIPE : EitherPipe<FMAX_F32>;
def FMIN_V2F16_EITHER_PIPE : EitherPipe<FMIN_V2F16>;
def FMAX_V2F16_EITHER_PIPE : EitherPipe<FMAX_V2F16>;

def VestrelInstrInfo : InstrInfo;

def Vestrel : Target {
  let InstructionSet = VestrelInstrInfo;
  let AllowRegisterRenaming = true;
}

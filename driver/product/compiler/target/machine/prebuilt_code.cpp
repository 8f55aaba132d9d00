// The finished machine code of a vertex shader's position store in each of its forms, which replaces the
// STORE_POSITION pseudos once the registers are allocated.

#include "compiler/target/machine/prebuilt_code.h"

#include <llvm/Support/FormatVariadic.h>

#include <map>
#include <mutex>

#include "compiler/target/machine/subtarget.h"
#include "gpu/isa/assembly.h"
#include "gpu/isa/decoder.h"

namespace llvm::Vestrel {
namespace {

// Where a form stores.
enum class Destination { PreloadedAddress, VertexOutput };

struct PositionStore {
  unsigned Opcode;
  Destination Where;
  unsigned Components;
};

// The row of a pseudo is its place here.
constexpr PositionStore PositionStores[] = {
    {STORE_POSITION_DIRECT_V4, Destination::PreloadedAddress, 4},
    {STORE_POSITION_DIRECT_V3, Destination::PreloadedAddress, 3},
    {STORE_POSITION_DIRECT_V2, Destination::PreloadedAddress, 2},
    {STORE_POSITION_V4, Destination::VertexOutput, 4},
    {STORE_POSITION_V3, Destination::VertexOutput, 3},
    {STORE_POSITION_V2, Destination::VertexOutput, 2},
};

const PositionStore* findPositionStore(unsigned Opcode) {
  auto Found = find_if(PositionStores, [&](const PositionStore& Row) { return Row.Opcode == Opcode; });
  return Found == std::end(PositionStores) ? nullptr : Found;
}

// The pieces of the code that differ between the forms.
struct Pieces {
  const char* Z;          // z, or a register that holds 0
  const char* AbsZ;       // |z|
  const char* W;          // w, or 1
  const char* AbsW;       // |w|
  const char* Start;      // the first ADD slot: whether |z| > |w|, or the 0 that stands for z
  const char* Unclamped;  // the register that says whether the depth needs no clamp
  const char* Address;    // the last ADD slot but one of the first clause
  const char* Store;
};

Pieces piecesOf(const PositionStore& Form) {
  Pieces P = {"r2", "r2.abs", "r3", "r3.abs", "+FCMP_F32.gt r5, r2.abs, r3.abs", "r5", "+NOP_ON_ADD", ""};
  if (Form.Components < 4) {
    P.W = P.AbsW = "0x3f800000";
    P.Start = "+FCMP_F32.gt r5, r2.abs, 0x3f800000";
  }
  if (Form.Components < 3) {
    // A zero in r2 stands for z, and for the comparison |z| > |w|, which fails.
    P.AbsZ = "0";
    P.Start = "+MOV_I32 r2, 0";
    P.Unclamped = "r2";
  }
  if (Form.Where == Destination::VertexOutput) {
    P.Address = "+LEA_ATTR_IMM.high r12, r61, r62, 0";
    P.Store = "+ST_CVT.v4 r8, r12, r13, r14";
  } else {
    P.Store = "+STORE_I128 r8, r58, r59, 0";
  }
  return P;
}

// The transform of viewport.cpp, instruction for instruction, so that both give the same bits. The fast-access
// uniforms u0 to u3 hold the scale (x, y), the scale of z and the share of y in x, the offset (x, y), and the offset of
// z and the share of x in y. 0x32e635d3 is the least w against |x|, |y| and |z|.
//
//   r4   1/w                              r6, r7   the cross terms, then the window's x before 1/w
//   r5   whether |z| > |w|                r10      z times its scale
//   r8 to r11   the result: window x, y and depth, and 1/w
//
// The first clause, or the first two, end with r4 to r7 and r10 set; `Header` is that of the last of them, which sends
// the address's message. Where the GPU has the reciprocal of `table2`, the code takes it in one instruction, scheduled
// by hand.
std::string writeTransformWithTable(const Pieces& P, const char* Header) {
  return formatv(R"({{{7}
  *FMUL_F32 _:t0, {1}, 0x32e635d3
  {4}
  *FMA_F32 _:t2, r1.abs, 0x32e635d3, t0
  +FMAX_F32.nan_propagate _:t3, {3}, 0x32e635d3
  *FMA_F32 _:t0, r0.abs, 0x32e635d3, t2
  +FMAX_F32.nan_propagate _:t1, t3, t0
  *FMUL_F32 r7, r1, u1.w1
  +FRCP_F32 r4:t3, t1
  *FMUL_F32 r6, r0, u3.w1
  +FABSNEG_F32 _:t1, t3.neg
  *CSEL_F32.lt r4, {2}, 0, t1, r4
  +NOP_ON_ADD
  *FMUL_F32 r10, {0}, u1
  {6}
  *FMA_F32 r7, r0, u0, r7
}
)",
                 P.Z, P.AbsZ, P.W, P.AbsW, P.Start, P.Unclamped, P.Address, Header)
      .str();
}

// Elsewhere 1/w is the estimate of the mantissa's reciprocal after one Newton step, with the exponent put back, as the
// routine of every other reciprocal computes it. That takes a clause of its own. The text names no temporaries: the
// assembler forwards the results that are read too soon. r8, r9, r11 and r12 are free until the last clause.
//
//   r9   the least w               r11   the estimate        r8    the mantissa, then its error
//   r12  the negated exponent
std::string writeTransformWithoutTable(const Pieces& P, const char* Header) {
  return formatv(R"({
  *FMUL_F32 r6, {1}, 0x32e635d3
  +FMAX_F32.nan_propagate r7, {3}, 0x32e635d3
  *FMA_F32 r6, r1.abs, 0x32e635d3, r6
  +NOP_ON_ADD
  *FMA_F32 r6, r0.abs, 0x32e635d3, r6
  +FMAX_F32.nan_propagate r9, r7, r6
  *FMUL_F32 r7, r1, u1.w1
  +FRCP_APPROX_F32 r11, r9
  *FMUL_F32 r6, r0, u3.w1
  +FREXPM_F32 r8, r9
  *FMA_RSCALE_F32.n r8, r8, r11.neg, 0x3f800000, 0
  +FREXPE_F32.neg r12, r9
  *FMA_RSCALE_F32 r4, r8, r11, r11, r12
  +FABSNEG_F32 r8, r4.neg
  *CSEL_F32.lt r4, {2}, 0, r8, r4
  +NOP_ON_ADD
}
{{{7}
  *NOP
  {4}
  *FMA_F32 r7, r0, u0, r7
  +NOP_ON_ADD
  *FMUL_F32 r10, {0}, u1
  {6}
}
)",
                 P.Z, P.AbsZ, P.W, P.AbsW, P.Start, P.Unclamped, P.Address, Header)
      .str();
}

std::string writeText(const PositionStore& Form, bool NudgesFarW, ISA::Features Features) {
  Pieces P = piecesOf(Form);
  // The headers make the code whole by itself.
  const bool AtOutput = Form.Where == Destination::VertexOutput;
  const char* Header = AtOutput ? " slot(0) wait(0)" : "";
  std::string Transform = Features.has(ISA::IsaFeature::Table2) ? writeTransformWithTable(P, Header)
                                                                : writeTransformWithoutTable(P, Header);
  std::string Text = formatv(R"({0}{{{3}
  *FMUL_F32 _:t0, r10, r4
  +FABSNEG_F32.clamp_m1_1 _:t1, t0
  *FMA_F32 r8, r7, r4, u2
  +MUX_I32 _:t3, t1, t0, {1}
  *NOP
  +FADD_F32 r10, t3, u3
  *FMA_F32 _:t2, r1, u0.w1, r6
  {4}
  *FMA_F32 r9:t0, t2, r4, u2.w1
  +NOP_ON_ADD
{5}
  *NOP
  {2}
}
)",
                             Transform, P.Unclamped, P.Store, AtOutput ? " slot(1)" : " slot(0)",
                             NudgesFarW ? "+NOP_ON_ADD" : "+MOV_I32 r11, r4",
                             // A w of 1 far from the origin becomes the next float above 1.
                             NudgesFarW ? R"(  *FCMP_F32.gt _:t2, t0.abs, 0x46000000
  +FCMP_F32.eq _:t3, r4, 0x3f800000
  *AND_I32 _:t0, t2, t3
  +MUX_I32 r11, r4, 0x3f800001, t0)"
                                        : "")
                         .str();
  return Text;
}

struct CodeKey {
  unsigned Row;
  bool NudgesFarW;
  uint64_t Features;
  auto operator<=>(const CodeKey&) const = default;
};

// The decoder cannot know how many staging registers a message names.
void setStagingWidths(ISA::Instruction& Message) {
  constexpr unsigned AddressWords = 3;  // a pointer and a conversion descriptor
  constexpr unsigned ResultWords = 4;
  switch (Message.opcode) {
    case ISA::Opcode::LEA_ATTR_IMM: Message.result.words = AddressWords; break;
    case ISA::Opcode::ST_CVT:
    case ISA::Opcode::STORE_I128: Message.sources[0].words = ResultWords; break;
    default: QUOR_UNREACHABLE("no message of this kind in finished code");
  }
}

// The code of one key, and its clauses as each expansion of it begins: decoding them cost a small shader more than
// scheduling the rest of it.
struct PrebuiltForm {
  std::vector<uint8_t> Bytes;
  std::vector<ISA::VestrelClause> Clauses;
};

std::vector<ISA::VestrelClause> decodeClauses(ArrayRef<uint8_t> Code) {
  std::vector<ISA::VestrelClause> Clauses;
  while (!Code.empty()) {
    ISA::DecodedClause Decoded = ISA::decodeClause(Code);
    QUOR_ASSERT(Decoded.error.empty());
    Code = Code.drop_front(Decoded.size);
    Decoded.clause.header = ISA::initialClauseHeader();
    for (ISA::VestrelTuple& Tuple : Decoded.clause.tuples) {
      ISA::Instruction& Message = Tuple[ISA::Pipe::Add];
      if (Message.record().isMessage()) setStagingWidths(Message);
    }
    Clauses.push_back(std::move(Decoded.clause));
  }
  return Clauses;
}

// The code of each key, assembled and decoded by the first compile that asks for it.
struct AssembledCode {
  std::mutex Lock;
  std::map<CodeKey, PrebuiltForm> Code;
};

AssembledCode& getAssembledCode() {
  static AssembledCode Assembled;
  return Assembled;
}

const PrebuiltForm& assembleOnce(const CodeKey& Key) {
  AssembledCode& Assembled = getAssembledCode();
  std::scoped_lock Held(Assembled.Lock);
  auto [Found, IsNew] = Assembled.Code.try_emplace(Key);
  if (IsNew) {
    ISA::Assembled Result =
        ISA::assemble(writeText(PositionStores[Key.Row], Key.NudgesFarW, ISA::Features::from_bits(Key.Features)),
                      ISA::Features::from_bits(Key.Features));
    // Every GPU of the family has the instructions of one of the two forms; the tests assemble both.
    if (Result.error.empty()) Found->second = {Result.code, decodeClauses(Result.code)};
  }
  return Found->second;
}

const PrebuiltForm* findForm(unsigned Opcode, bool NudgesFarW, ISA::Features Features) {
  const PositionStore* Form = findPositionStore(Opcode);
  if (!Form) return nullptr;
  return &assembleOnce({unsigned(Form - PositionStores), NudgesFarW, Features.bits()});
}

const PrebuiltForm* findForm(unsigned Opcode, const VestrelSubtarget& Subtarget) {
  return findForm(Opcode, Subtarget.has(HwIssue::FarFragCoordW), Subtarget.getIsaFeatures());
}

}  // namespace

void makePrebuiltCodeCache() { static_cast<void>(getAssembledCode()); }

bool isPrebuiltLow(unsigned Opcode) {
  const PositionStore* Form = findPositionStore(Opcode);
  return Form && Form->Where == Destination::PreloadedAddress;
}

bool isPrebuiltHigh(unsigned Opcode) {
  const PositionStore* Form = findPositionStore(Opcode);
  return Form && Form->Where == Destination::VertexOutput;
}

unsigned getPositionStoreOpcode(bool AtPreloadedAddress, unsigned Components) {
  Destination Where = AtPreloadedAddress ? Destination::PreloadedAddress : Destination::VertexOutput;
  for (const PositionStore& Row : PositionStores) {
    if (Row.Where == Where && Row.Components == Components) return Row.Opcode;
  }
  QUOR_UNREACHABLE("a position has 2 to 4 coordinates");
}

ArrayRef<uint8_t> getPrebuiltCode(unsigned Opcode, const VestrelSubtarget& Subtarget) {
  const PrebuiltForm* Form = findForm(Opcode, Subtarget);
  return Form ? ArrayRef<uint8_t>(Form->Bytes) : ArrayRef<uint8_t>();
}

ArrayRef<uint8_t> getPrebuiltCode(unsigned Opcode, bool NudgesFarW, ISA::Features Features) {
  const PrebuiltForm* Form = findForm(Opcode, NudgesFarW, Features);
  return Form ? ArrayRef<uint8_t>(Form->Bytes) : ArrayRef<uint8_t>();
}

std::vector<ISA::VestrelClause> expandPrebuiltCode(const MachineInstr& MI) {
  const PrebuiltForm* Form = findForm(MI.getOpcode(), MI.getMF()->getSubtarget<VestrelSubtarget>());
  if (!Form) return {};
  std::vector<ISA::VestrelClause> Clauses = Form->Clauses;
  for (ISA::VestrelClause& Clause : Clauses) {
    for (ISA::VestrelTuple& Tuple : Clause.tuples) {
      ISA::Instruction& Message = Tuple[ISA::Pipe::Add];
      if (Message.opcode == ISA::Opcode::LEA_ATTR_IMM)
        Message.sources[2] = ISA::Operand::constant(MI.getOperand(0).getImm());
    }
  }
  return Clauses;
}

}  // namespace llvm::Vestrel

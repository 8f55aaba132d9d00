/*
 * Hands SPIR-V modules built word by word to cmpbep_spirv_read_module and checks what comes back:
 * the hook calls noted by a RecordingReader when a module is accepted, and the text of the error
 * log when it is refused. The fixture keeps one arena and one log for a whole test but makes a new
 * reader for each read, so noted calls do not mix between modules while log messages can. Loops
 * that search for a message therefore re-initialise the log before reading the next module.
 */
#include "compiler/shader/spirv/reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "compiler/shader/spirv/spirv_ids.h"
#include "compiler/shader/spirv/tests/recording_reader.h"
#include "compiler/shader/spirv/tests/spirv_words.h"

namespace quor::spirv_test {
namespace {

using spv::Op;

class SpirvReader : public ::testing::Test {
 protected:
  // The order is fixed by what each step is given: the arena draws its blocks through the tracker,
  // and the log is set up on the arena.
  SpirvReader() {
    _essl_mempool_tracker_init(tracker_, contextPoolMalloc, contextPoolFree);
    EXPECT_TRUE(_essl_mempool_init(arena_, 0, tracker_));
    EXPECT_TRUE(_essl_error_init(&log_, &arena_, nullptr, nullptr, 0));
  }

  // A new reader replaces the last one, so reader_->calls describes the latest module alone. The
  // log is left as it was, and messages of earlier reads stay in it until _essl_error_init runs
  // again.
  bool read(const std::vector<uint32_t>& words, spirv_shader_kind kind = spirv_shader_kind::Compute) {
    reader_ = std::make_unique<RecordingReader>(&log_, arena_, kind);
    return cmpbep_spirv_read_module(*reader_, words);
  }

  std::string log() const {
    std::string text(_essl_error_get_log_size(&log_), '\0');
    _essl_error_copy_log(&log_, text.data(), text.size());
    // Going through c_str() ends the result at the first NUL, so a terminator or unused tail left
    // in the buffer is not part of what the tests search.
    return text.c_str();
  }

  // Members are destroyed in reverse order, so the reader, which was given the arena and the log,
  // goes before both of them, and the tracker goes last.
  essl_mempool_tracker tracker_;
  essl_mempool arena_;
  essl_error_context log_{};
  std::unique_ptr<RecordingReader> reader_;
};

TEST_F(SpirvReader, ReadsTheSmallestModule) {
  ASSERT_TRUE(read(compute_module().words())) << log();
  EXPECT_TRUE(reader_->called("declare_entry 1"));
  EXPECT_TRUE(reader_->called("begin_function 1"));
  EXPECT_TRUE(reader_->called("return"));
  EXPECT_TRUE(reader_->called("end_entry"));
  EXPECT_TRUE(reader_->called("finish"));
}

// One row of the table below: a change to the smallest module and the error that it must cause. A
// row should spoil one thing only, so that the message found can be traced to it.
struct BadModule {
  const char* what;
  std::function<void(Words&)> spoil;  // Applied to the smallest compute module before its body.
  // Matched as a substring of the log, so the reader may add text around it.
  const char* message;
  // Needed where the fault is the length or the end of the stream. Cutting the header to four
  // words before the body is added, for example, would let the body's first word complete it
  // again.
  bool after_body = false;  // Applied to the whole module instead.
};

TEST_F(SpirvReader, FailsCleanlyOnBadModules) {
  const BadModule cases[] = {
      {"a header of four words", [](Words& m) { m.words().resize(4); }, "SPIR-V header not recognized", true},
      {"no words", [](Words& m) { m.words().clear(); }, "SPIR-V header not recognized", true},
      {"the magic number byte-swapped", [](Words& m) { m.words()[0] = 0x03022307; }, "SPIR-V header not recognized"},
      {"version 1.6", [](Words& m) { m.words()[1] = 0x10600; }, "SPIR-V version 0x10600 not recognized"},
      {"version 0.99", [](Words& m) { m.words()[1] = 0xFFFF; }, "SPIR-V version 0xffff not recognized"},
      {"an empty length", [](Words& m) { m.raw({u(Op::OpNop)}); }, "Opcode with an empty length"},
      {"an instruction past the end",
       [](Words& m) {
         // The first word claims three words but one operand follows, so the instruction runs one
         // word past the end of the stream.
         m.raw({3u << 16 | u(Op::OpTypeInt), 5});
       },
       "SPIR-V word stream truncated at position", true},
      {"too few words",
       [](Words& m) {
         // Two operands and the opcode word make three words where OpTypeInt has four: the count
         // in the message includes the opcode word.
         m.op(Op::OpTypeInt, {5, 32});
       },
       "Opcode 21 has less than 4 parameters"},
      {"too many words",
       [](Words& m) {
         m.op(Op::OpTypeInt, {5, 32, 1, 0});
       },
       "Opcode 21 has more than 4 parameters"},
      {"an id operand beyond the bound",
       [](Words& m) {
         // compute_header declares a bound of 16, so valid ids stay below 16. The next row shows
         // that the bound itself is already refused.
         m.op(Op::OpTypeVector, {5, 900, 4});
       },
       "Node id too large (900 > 16)"},
      {"a result beyond the bound", [](Words& m) { m.op(Op::OpTypeBool, {16}); }, "Node id too large (16 > 16)"},
      {"an OpName on an id beyond the bound", [](Words& m) { m.op(Op::OpName, {99}, "x"); },
       "Node id too large (99 > 16)"},
      {"an unterminated string",
       [](Words& m) {
         // The length is right here, but no byte of the single string word is zero, so the string
         // has no end within its instruction.
         m.raw({3u << 16 | u(Op::OpName), 4, 0x41414141});
       },
       "Opcode 5 has malformed operands"},
      {"an optional operand read when absent: LocalSize of one size",
       [](Words& m) {
         // The length check alone cannot catch this, since the number of operands of
         // OpExecutionMode depends on the mode. The fault shows when the second size is read.
         m.op(Op::OpExecutionMode, {1, u(spv::ExecutionMode::LocalSize), 8});
       },
       "Opcode 16 has malformed operands"},
      {"an id defined twice", [](Words& m) { m.op(Op::OpTypeBool, {5}).op(Op::OpTypeBool, {5}); },
       "Redefining node id 5"},
      {"a function without its end", [](Words& m) { m.words().pop_back(); }, "Function without OpFunctionEnd", true},
      {"two entry points of one name and model",
       [](Words& m) {
         // compute_header has already declared "main" for GLCompute with the same function, so
         // this is the second declaration of the pair.
         m.op(Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), 1}, "main");
       },
       "Two entry points with the same name and execution model declared"},
      {"an execution model beyond the graphics ones",
       [](Words& m) {
         m.op(Op::OpEntryPoint, {7, 1}, "x");
       },
       "Unrecognized execution model '7'"},
      {"a second memory model",
       [](Words& m) {
         m.op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)});
       },
       "Addressing model already specified"},
      {"a label outside a function", [](Words& m) { m.op(Op::OpLabel, {6}); },
       "Unexpected label with id 6 found outside function"},
      {"a variable of a forward pointer that no OpTypePointer completes",
       [](Words& m) {
         m.op(Op::OpTypeForwardPointer, {5, u(spv::StorageClass::Uniform)})
             .op(Op::OpVariable, {5, 6, u(spv::StorageClass::Uniform)});
       },
       "Pointer type 5 is only declared forward"},
      {"WorkgroupSize of two sizes",
       [](Words& m) {
         // The constant %6 carries the BuiltIn decoration and lists two constituents, %7 twice,
         // where a workgroup size needs three.
         m.op(Op::OpDecorate, {6, u(spv::Decoration::BuiltIn), u(spv::BuiltIn::WorkgroupSize)})
             .op(Op::OpTypeInt, {5, 32, 0})
             .op(Op::OpConstantComposite, {5, 6, 7, 7});
       },
       "WorkgroupSize must have three components"},
  };
  for (const BadModule& c : cases) {
    Words module = compute_header();
    if (!c.after_body) c.spoil(module);
    compute_body(module);
    if (c.after_body) c.spoil(module);
    // Without a new log a row could pass on the message of an earlier one; the header rows, for
    // instance, share the same text.
    _essl_error_init(&log_, &arena_, nullptr, nullptr, 0);
    EXPECT_FALSE(read(module.words())) << c.what;
    EXPECT_NE(log().find(c.message), std::string::npos) << c.what << ": " << log();
  }
}

TEST_F(SpirvReader, FailsOnEveryPrefixWithoutReadingPastIt) {
  // This copies the words, so they outlive the temporary module that they come from.
  const std::vector<uint32_t> whole = compute_module().words();
  // The empty prefix is included and the whole module is not, since that one is valid. A prefix
  // that stops between two instructions must fail too, because the function's end is still to
  // come.
  for (size_t size = 0; size < whole.size(); ++size) {
    // Each prefix in memory of its own size, so that a read past it is a fault the sanitizers see.
    std::vector<uint32_t> prefix(whole.begin(), whole.begin() + size);
    prefix.shrink_to_fit();
    EXPECT_FALSE(read(prefix)) << size;
  }
}

TEST_F(SpirvReader, RefusesAnIdTableThatTheArenaCannotHold) {
  // The bound is the largest a word can hold, so a table with an entry for each possible id is
  // more than the arena can give.
  Words module = compute_module(0xFFFFFFFF);
  module.words().resize(module.words().size() + 10000, 0);  // Too long to be renumbered; the empty lengths come later.
  EXPECT_FALSE(read(module.words()));
  EXPECT_NE(log().find("Out of memory"), std::string::npos) << log();
}

// An allocator that refuses every block larger than the arena's own, as a nearly exhausted heap would.
void* small_blocks_only(uint32_t bytes) {
  // A request of exactly 131072 bytes still succeeds; one byte more returns null.
  constexpr uint32_t kLargest = 128 * 1024;
  return bytes > kLargest ? nullptr : contextPoolMalloc(bytes);
}

TEST_F(SpirvReader, ReportsAMemberTableItCannotGrowOnce) {
  // The arena was set up on this tracker, so the blocks that it asks for from here on go through
  // small_blocks_only.
  _essl_mempool_tracker_init(tracker_, small_blocks_only, contextPoolFree);
  // The highest index that the limit admits: it asks for the largest member table without being
  // out of range, so the failure must come from the allocation.
  const uint32_t last_member = kSpirvMaxMembers - 1;
  const std::function<void(Words&)> decorations[] = {
      [&](Words& m) {
        m.op(Op::OpMemberDecorate, {5, last_member, u(spv::Decoration::Offset), 0});
      },
      [&](Words& m) {
        m.op(Op::OpMemberName, {5, last_member}, "x");
      },
  };
  for (const auto& decorate : decorations) {
    Words module = compute_header();
    decorate(module);
    compute_body(module);
    // The count of messages below is for one module, so the second pass must not see the message
    // of the first.
    _essl_error_init(&log_, &arena_, nullptr, nullptr, 0);
    EXPECT_FALSE(read(module.words()));
    const std::string text = log();
    const size_t first = text.find("Out of memory");
    ASSERT_NE(first, std::string::npos) << text;
    // A second search from just behind the first match finds nothing, so the failure was reported
    // once and not again by the callers on the way out.
    EXPECT_EQ(text.find("Out of memory", first + 1), std::string::npos) << text;
  }
  // Gives the arena its normal allocator back before the fixture is torn down.
  _essl_mempool_tracker_init(tracker_, contextPoolMalloc, contextPoolFree);
}

TEST_F(SpirvReader, RenumbersASparseModule) {
  // Ids are numbered from 1 as they first appear: 0x3FFF0 in OpEntryPoint becomes 1, 0x30000
  // becomes 2, 0x3FFFF becomes 3 and the label 0x20000 becomes 4. The bound falls from 0x40000 to
  // 5, and the calls below carry the new ids.
  Words module(0x40000);
  module.op(Op::OpCapability, {u(spv::Capability::Shader)})
      .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
      .op(Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), 0x3FFF0}, "main")
      .op(Op::OpTypeVoid, {0x30000})
      .op(Op::OpTypeFunction, {0x3FFFF, 0x30000})
      .op(Op::OpFunction, {0x30000, 0x3FFF0, 0, 0x3FFFF})
      .op(Op::OpLabel, {0x20000})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {});
  ASSERT_TRUE(read(module.words())) << log();
  EXPECT_EQ(reader_->bound_seen, 5u);  // Four ids, in the order of their first use.
  EXPECT_TRUE(reader_->called("declare_entry 1"));
  EXPECT_TRUE(reader_->called("label 4"));
}

TEST_F(SpirvReader, SkipsOnlyMeaninglessOpcodesInAReachedBody) {
  // The stream emits, which this front-end ignores elsewhere, must not vanish from a body it translates.
  Words skipped = compute_header();
  skipped.op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpNop, {})
      .op(Op::OpNoLine, {})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {});
  EXPECT_TRUE(read(skipped.words())) << log();

  // The same function with OpEmitStreamVertex in place of the two skipped opcodes, so that this
  // instruction alone decides the result.
  Words refused = compute_header();
  refused.op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpEmitStreamVertex, {2})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {});
  EXPECT_FALSE(read(refused.words()));
  EXPECT_NE(log().find("Instruction OpEmitStreamVertex is not supported"), std::string::npos) << log();
}

TEST_F(SpirvReader, TranslatesTheWeakCompareExchangeAsTheStrongOne) {
  Words module = compute_header();
  // Ids 7 to 11 have no definition. They need only lie below the bound, since the recording reader
  // notes the opcode and translates nothing.
  module.op(Op::OpTypeVoid, {2})
      .op(Op::OpTypeFunction, {3, 2})
      .op(Op::OpTypeInt, {5, 32, 0})
      .op(Op::OpFunction, {2, 1, 0, 3})
      .op(Op::OpLabel, {4})
      .op(Op::OpAtomicCompareExchangeWeak, {5, 6, 7, 8, 9, 9, 10, 11})
      .op(Op::OpReturn, {})
      .op(Op::OpFunctionEnd, {});
  ASSERT_TRUE(read(module.words())) << log();
  // 230 is OpAtomicCompareExchange, while the module holds the weak form, 231; the opcode is
  // replaced before the hook sees it.
  EXPECT_TRUE(reader_->called("translate 230"));
}

// Two entry points of one function: the one selected keeps the function, whatever the other says.
TEST_F(SpirvReader, SelectionWinsOverAnotherEntryPoint) {
  // RecordingReader selects "main". Trying both orders rules out a reader that merely lets the
  // first or the last entry point of a function win.
  for (bool selected_first : {true, false}) {
    Words module(16);
    module.op(Op::OpCapability, {u(spv::Capability::Shader)})
        .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)});
    if (selected_first) module.op(Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), 1}, "main");
    module.op(Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), 1}, "other");
    if (!selected_first) module.op(Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), 1}, "main");
    compute_body(module);
    ASSERT_TRUE(read(module.words())) << log();
    EXPECT_TRUE(reader_->called("declare_entry 1")) << selected_first;
    // The block is begun when the body is translated, so this shows more than that the function
    // was declared.
    EXPECT_TRUE(reader_->called("begin_block 4")) << selected_first;
  }
}

TEST_F(SpirvReader, AppliesLocalSizeIdToTheSelectedEntryOnly) {
  Words module(16);
  module.op(Op::OpCapability, {u(spv::Capability::Shader)})
      .op(Op::OpMemoryModel, {u(spv::AddressingModel::Logical), u(spv::MemoryModel::GLSL450)})
      .op(Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), 1}, "main")
      .op(Op::OpEntryPoint, {u(spv::ExecutionModel::GLCompute), 8}, "other")
      .op(Op::OpExecutionModeId, {8, u(spv::ExecutionMode::LocalSizeId), 10, 10, 10})
      .op(Op::OpExecutionModeId, {1, u(spv::ExecutionMode::LocalSizeId), 11, 12, 13})
      .op(Op::OpTypeInt, {9, 32, 0})
      .op(Op::OpConstant, {9, 10, 2})
      .op(Op::OpConstant, {9, 11, 4})
      .op(Op::OpConstant, {9, 12, 5})
      .op(Op::OpConstant, {9, 13, 6});
  compute_body(module);
  module.op(Op::OpFunction, {2, 8, 0, 3}).op(Op::OpLabel, {14}).op(Op::OpReturn, {}).op(Op::OpFunctionEnd, {});
  ASSERT_TRUE(read(module.words())) << log();
  // The hook is given the ids of the constants and not their values 4, 5 and 6.
  EXPECT_TRUE(reader_->called("workgroup_size 11 12 13"));
  EXPECT_FALSE(reader_->called("workgroup_size 10 10 10"));
  EXPECT_FALSE(reader_->called("begin_block 14"));  // The other entry point is neither declared nor translated.

  // LocalSizeId with two ids instead of three must fail the read; the hook would otherwise index
  // past its operands.
  Words short_mode = compute_header();
  short_mode.op(Op::OpExecutionModeId, {1, u(spv::ExecutionMode::LocalSizeId), 11, 12});
  compute_body(short_mode);
  EXPECT_FALSE(read(short_mode.words()));
}

TEST_F(SpirvReader, FindsNoEntryPointOfAnotherStage) {
  // The name "main" matches and the stage does not, so the name alone does not select an entry
  // point.
  EXPECT_FALSE(read(compute_module().words(), spirv_shader_kind::Fragment));
  EXPECT_NE(log().find("Could not find an entrypoint with the specified name and stage"), std::string::npos) << log();
}

}  // namespace
}  // namespace quor::spirv_test

#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "gpu/isa/clause.h"
#include "gpu/isa/fixups.h"

namespace quor::gpu::isa {

struct EncodedClause {
  std::vector<uint8_t> bytes;
  std::vector<Fixup> fixups;  // Their offsets count from the start of the clause.
  std::string error;          // If it is not empty, the others are.
};

class CombinationMemo;
class VestrelClauseReadSolutions;
class VestrelClauseReadTracker;
class VestrelPackings;
struct VestrelClauseReadChange;

// Assigns register ports, selectors and constant slots, and packs the clause. A clause without tuples is 16 zero bytes.
// The header's staging register and message type follow from the instructions. A memo, when given, keeps what the
// instructions' modifiers encode to, for the clauses after it that hold them too; `packings`, when given, keeps how
// the clause's constants were packed into entries, for the clauses after it that read the same constants.
EncodedClause encodeClause(const VestrelClause& clause, Features features, CombinationMemo* memo = nullptr,
                           VestrelPackings* packings = nullptr);

// Whether encodeClause would succeed. A memo, when given, keeps what the instructions' modifiers encode to, for the
// next question about a clause that holds them too.
bool isEncodable(const VestrelClause& clause, Features features, CombinationMemo* memo = nullptr);

// Whether a clause encodes, as isEncodable tells, for a clause former that asks again and again about a clause that
// grows a tuple at a time and changes at its end. It keeps what it found of each tuple and of the constants, and checks
// again only the tuples from the first that differs from those of the clause asked about before, and the constants
// when what those tuples read of them differs. A tuple that differs only as forwarding it again for the tuple after it
// changes it, by temporaries gained and registers no longer written, is not checked again itself. The modifiers of an
// instruction are worked out once, in `combinations` when given, and the solutions of the constants are kept in
// `solutions`, when given, and not worked out again where it has them.
class ClauseCheck {
 public:
  explicit ClauseCheck(Features features, CombinationMemo* combinations = nullptr,
                       VestrelClauseReadSolutions* solutions = nullptr);
  ~ClauseCheck();
  ClauseCheck(ClauseCheck&&) noexcept;
  ClauseCheck& operator=(ClauseCheck&&) noexcept;

  bool isEncodable(const VestrelClause& clause);
  // As isEncodable(clause), for a clause whose first `unchanged` tuples are those of the clause asked about last:
  // they are taken as they were found without being compared.
  bool isEncodable(const VestrelClause& clause, unsigned unchanged);

  // What a caller knows of the clause that it asks about, which the check takes in place of finding it again.
  struct Known {
    // A tracker of the clause's constants, with the trial that `change` took back taken up again when it is given:
    // where the groups that it holds are what the clause's tuples read, the layout that it found is the check's.
    const VestrelClauseReadTracker* constants = nullptr;
    const VestrelClauseReadChange* change = nullptr;
    // By tuple, one bit for each pipe whose instruction's modifiers are known to encode; the tuples after these
    // have none.
    std::span<const uint8_t> combinations;
  };
  // As isEncodable(clause, unchanged), taking what `known` tells.
  bool isEncodable(const VestrelClause& clause, unsigned unchanged, const Known& known);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quor::gpu::isa

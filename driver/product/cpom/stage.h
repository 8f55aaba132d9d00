// The stages of a program, sets of them, and arrays with one element for each.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>

namespace quor {

// In the order in which a draw runs them.
enum class ProgramStage : uint8_t { Compute, Vertex, TessControl, TessEvaluation, Geometry, Fragment, None };
inline constexpr unsigned kProgramStageCount = 6;

// As messages name it.
constexpr const char* gles_stage_name(ProgramStage stage) {
  constexpr const char* kNames[] = {"compute",  "vertex", "tessellation control", "tessellation evaluation", "geometry",
                                    "fragment", ""};
  return kNames[static_cast<unsigned>(stage)];
}

// A set of stages; a loop visits them in order.
class StageMask {
 public:
  constexpr StageMask() = default;
  constexpr StageMask(ProgramStage stage) : bits_(1u << static_cast<unsigned>(stage) & kAll) {}
  constexpr StageMask(std::initializer_list<ProgramStage> stages) {
    for (ProgramStage stage : stages) *this |= stage;
  }
  static constexpr StageMask all() { return from_bits(kAll); }
  static constexpr StageMask graphics() { return all().without(ProgramStage::Compute); }

  constexpr uint8_t bits() const { return bits_; }
  constexpr explicit operator bool() const { return bits_ != 0; }
  constexpr bool has(ProgramStage stage) const { return has_any(stage); }
  constexpr bool has_any(StageMask stages) const { return (bits_ & stages.bits_) != 0; }
  constexpr StageMask without(StageMask stages) const { return from_bits(bits_ & ~stages.bits_); }

  // These four give ProgramStage::None when there is no such stage.
  constexpr ProgramStage first() const { return static_cast<ProgramStage>(std::countr_zero(bits_ | (kAll + 1))); }
  constexpr ProgramStage last() const {
    return bits_ ? static_cast<ProgramStage>(std::bit_width(bits_) - 1) : ProgramStage::None;
  }
  constexpr ProgramStage after(ProgramStage stage) const {
    return from_bits(bits_ & ~((2u << static_cast<unsigned>(stage)) - 1)).first();
  }
  constexpr ProgramStage last_before_rasterizer() const {
    return without({ProgramStage::Compute, ProgramStage::Fragment}).last();
  }

  friend constexpr StageMask operator|(StageMask a, StageMask b) { return from_bits(a.bits_ | b.bits_); }
  friend constexpr StageMask operator&(StageMask a, StageMask b) { return from_bits(a.bits_ & b.bits_); }
  constexpr StageMask& operator|=(StageMask other) { return *this = *this | other; }
  friend constexpr bool operator==(StageMask, StageMask) = default;

  constexpr StageMask begin() const { return *this; }
  constexpr StageMask end() const { return {}; }
  constexpr ProgramStage operator*() const { return first(); }
  constexpr void operator++() { bits_ &= bits_ - 1; }

 private:
  static constexpr unsigned kAll = (1u << kProgramStageCount) - 1;

  static constexpr StageMask from_bits(unsigned bits) {
    StageMask mask;
    mask.bits_ = bits;
    return mask;
  }

  uint8_t bits_ = 0;
};

// The stages of a mask packed into a word, kStageListBits a stage from the lowest stage up, and ended by the value of
// ProgramStage::None: vertex and fragment give octal 651, no stage 6. A walk takes the low bits and shifts them out.
inline constexpr unsigned kStageListBits = 3;

constexpr uint32_t gles_stage_list(StageMask mask) {
  constexpr auto kLists = [] {
    std::array<uint32_t, 1u << kProgramStageCount> lists{};
    for (unsigned bits = 0; bits < lists.size(); ++bits) {
      uint32_t list = static_cast<uint32_t>(ProgramStage::None);
      for (unsigned stage = kProgramStageCount; stage-- > 0;)
        if (bits & (1u << stage)) list = list << kStageListBits | stage;
      lists[bits] = list;
    }
    return lists;
  }();
  return kLists[mask.bits()];
}

constexpr ProgramStage gles_stage_list_first(uint32_t list) {
  return static_cast<ProgramStage>(list & ((1u << kStageListBits) - 1));
}
constexpr uint32_t gles_stage_list_rest(uint32_t list) {
  return gles_stage_list_first(list) == ProgramStage::None ? list : list >> kStageListBits;
}

template <typename T>
struct PerStage {
  std::array<T, kProgramStageCount> values{};

  constexpr T& operator[](ProgramStage stage) { return values[static_cast<unsigned>(stage)]; }
  constexpr const T& operator[](ProgramStage stage) const { return values[static_cast<unsigned>(stage)]; }
  constexpr auto begin() { return values.begin(); }
  constexpr auto end() { return values.end(); }
  constexpr auto begin() const { return values.begin(); }
  constexpr auto end() const { return values.end(); }
};

}  // namespace quor

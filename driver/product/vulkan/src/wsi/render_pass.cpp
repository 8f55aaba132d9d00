/*
 * Turns a Vulkan render pass description into hardware passes, each a run of consecutive subpasses
 * that share one tile buffer. The builder first gathers facts about attachments and subpasses,
 * then repeats three steps from the first subpass not yet placed: choose how far the run reaches,
 * decide its loads and stores, and fill its record with slots, waits and cache flags. The steps
 * communicate through per-attachment state that changes as subpasses are walked in order, so their
 * sequence matters. Layout changes and exits are derived last, from the state and records left by
 * that walk. Temporary arrays use the command's allocator, while everything that stays in the
 * render pass uses its own callbacks and is freed by its release, also after a partial build.
 */
#include "vulkan/src/wsi/render_pass.h"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "vulkan/src/commands/access_summary.h"
#include "vulkan/src/commands/layer_transitions.h"
#include "vulkan/src/commands/secondary_pass.h"
#include "vulkan/src/commands/tile_buffer.h"
#include "vulkan/src/resources/device_backend.h"
#include "vulkan/src/resources/format_classes.h"
#include "vulkan/src/result.h"
#include "vulkan/src/structure_chain.h"

namespace quor::vulkan {
namespace {

// Layouts in which the depth aspect, or the stencil aspect, is only read.
constexpr bool depth_read_only_layout(VkImageLayout layout) {
  // Any other layout counts as writable for depth, including GENERAL and SHADER_READ_ONLY_OPTIMAL,
  // so a single use or end in one of those keeps the attachment from being treated as read-only.
  return layout == VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL ||
         layout == VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_STENCIL_ATTACHMENT_OPTIMAL;
}
constexpr bool stencil_read_only_layout(VkImageLayout layout) {
  // Mirrors the depth test: with depth writable and stencil read-only, only this one returns true.
  return layout == VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL ||
         layout == VK_IMAGE_LAYOUT_DEPTH_ATTACHMENT_STENCIL_READ_ONLY_OPTIMAL;
}

// The only accesses that a dependency between two subpasses of one hardware pass may name: the tile serves them.
constexpr VkAccessFlags kTileAccesses =
    VK_ACCESS_INPUT_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT |
    VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;

// Selects between loadOp/storeOp and stencilLoadOp/stencilStoreOp. Colour and depth share a value
// because Vulkan describes both with the first pair.
enum class aspect : uint8_t { colour_or_depth, stencil };

// Running state of one attachment, carried from one hardware pass to the next in subpass order.
// What it holds is therefore only right for the subpass being processed at that moment.
struct attachment_state {
  // Format and samples are fixed at the start, but the load and store actions are overwritten for
  // each hardware pass that tracks the attachment. Records take copies, so earlier ones keep their
  // own actions.
  attachment_head head;
  // Starts as initialLayout and follows each reference, so after the last subpass it is the layout
  // of the last use.
  VkImageLayout current_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  VkImageLayout subpass_layout = VK_IMAGE_LAYOUT_UNDEFINED;
  bool used = false;
  // Both flags start true and can only be cleared. They are meaningful only for attachments that
  // some subpass uses as depth/stencil.
  bool depth_read_only = true;
  bool stencil_read_only = true;
  // Cleared whenever a new record is filled: it speaks of the current tile's contents, not of the
  // whole render pass.
  bool written_in_pass = false;
  bool met = false;  // An earlier hardware pass of the render pass uses it.
};

// Facts about one subpass, fixed once init_states has run and only read afterwards.
struct subpass_state {
  uint32_t samples = 0;  // Of its depth/stencil attachment, else of its last colour attachment; 0 for neither.
  // True when no other subpass of this render pass is the source of a dependency on it. External
  // and self dependencies do not clear it.
  bool no_incoming = true;
  // Set when any attachment it references carries the may-alias flag; form_pass admits at most one
  // such subpass to a hardware pass.
  bool aliasing = false;
  uint8_t view_mask = 0;
};

// An attachment that a hardware pass being formed keeps in the tile, and the subpasses that use it first and last.
struct tracked_attachment {
  uint32_t attachment = VK_ATTACHMENT_UNUSED;
  uint32_t first = 0, last = 0;
};
// The attachments held in the tile by the run being formed. In a trial copy colour_count may reach
// kMaxColourSlots + 1 to mean overflow; such a copy must never be searched or visited, as both
// loops would run past the array.
struct tracked_set {
  std::array<tracked_attachment, kMaxColourSlots> colours{};
  uint32_t colour_count = 0;
  tracked_attachment depth_stencil;

  tracked_attachment* find(uint32_t attachment) {
    // An empty depth_stencil also holds VK_ATTACHMENT_UNUSED, so without this test an unused
    // reference would match it.
    if (attachment == VK_ATTACHMENT_UNUSED) return nullptr;
    for (uint32_t i = 0; i < colour_count; ++i) {
      if (colours[i].attachment == attachment) return &colours[i];
    }
    return depth_stencil.attachment == attachment ? &depth_stencil : nullptr;
  }
  // Visits by reference, colours before depth/stencil. decide_actions relies on the reference to
  // change entries and to recognise the depth/stencil entry by its address.
  template <typename Visit>
  void for_each(Visit visit) {
    for (uint32_t i = 0; i < colour_count; ++i) visit(colours[i]);
    if (depth_stencil.attachment != VK_ATTACHMENT_UNUSED) visit(depth_stencil);
  }
};

std::span<const VkAttachmentReference2> colours_of(const VkSubpassDescription2& subpass) {
  return {subpass.pColorAttachments, subpass.colorAttachmentCount};
}
std::span<const VkAttachmentReference2> inputs_of(const VkSubpassDescription2& subpass) {
  return {subpass.pInputAttachments, subpass.inputAttachmentCount};
}
std::span<const VkAttachmentReference2> resolves_of(const VkSubpassDescription2& subpass) {
  // The resolve array is optional and has no count of its own: when present, it has one entry per
  // colour attachment.
  if (!subpass.pResolveAttachments) return {};
  return {subpass.pResolveAttachments, subpass.colorAttachmentCount};
}
uint32_t depth_stencil_of(const VkSubpassDescription2& subpass) {
  return subpass.pDepthStencilAttachment ? subpass.pDepthStencilAttachment->attachment : VK_ATTACHMENT_UNUSED;
}
// VK_ATTACHMENT_UNUSED would match unused entries of the list, so callers pass a real attachment
// index.
bool references(std::span<const VkAttachmentReference2> list, uint32_t attachment) {
  return std::any_of(list.begin(), list.end(),
                     [&](const auto& reference) { return reference.attachment == attachment; });
}

// What the analyses of one creation read.
class render_pass_builder {
 public:
  // The two working arrays come from the command's allocator and may fail to allocate, which a
  // constructor cannot report; build checks them before use.
  render_pass_builder(render_pass& pass, device_backend& device, const VkRenderPassCreateInfo2& info,
                      const allocation_callbacks& command)
      : pass_(pass),
        device_(device),
        context_(*device.context),
        info_(info),
        attachments_(command, info.attachmentCount),
        subpasses_(command, info.subpassCount) {}

  VkResult build();

 private:
  std::span<const VkSubpassDependency2> dependencies() const { return {info_.pDependencies, info_.dependencyCount}; }
  const VkSubpassDescription2& subpass(uint32_t index) const { return info_.pSubpasses[index]; }
  const VkAttachmentDescription2& description(uint32_t attachment) const { return info_.pAttachments[attachment]; }

  // As the load analysis counts uses: any reference.
  bool uses(uint32_t index, uint32_t attachment) const {
    const VkSubpassDescription2& s = subpass(index);
    return depth_stencil_of(s) == attachment || references(colours_of(s), attachment) ||
           references(resolves_of(s), attachment) || references(inputs_of(s), attachment);
  }
  // As the store analysis counts uses: what reads or writes the tile.
  bool uses_in_tile(uint32_t index, uint32_t attachment) const {
    const VkSubpassDescription2& s = subpass(index);
    return depth_stencil_of(s) == attachment || references(colours_of(s), attachment) ||
           references(inputs_of(s), attachment);
  }
  bool preserves(uint32_t index, uint32_t attachment) const {
    const VkSubpassDescription2& s = subpass(index);
    return std::find(s.pPreserveAttachments, s.pPreserveAttachments + s.preserveAttachmentCount, attachment) !=
           s.pPreserveAttachments + s.preserveAttachmentCount;
  }

  void init_states();
  void analyse_read_only_depth();
  VkResult allocate_records();
  // On success, end is the last subpass of the run, inclusive. The tracked set may still contain
  // attachments first used after end, which decide_actions skips.
  VkResult form_pass(uint32_t first, uint32_t& end, tracked_set& tracked) const;
  void decide_actions(uint32_t first, uint32_t end, tracked_set& tracked);
  VkResult fill_record(uint32_t pass_index, uint32_t first, uint32_t end);
  void place_subpass(subpass_record& record, uint32_t index);
  void link_dependencies(subpass_record& record, uint32_t index);
  void mark_layout_changes();
  void mark_exits();

  // The subpasses [first, last] are the ones whose outgoing dependencies are followed. Passing
  // keep as false means a subpass on the way did not preserve the contents, so a later use no
  // longer calls for a store.
  uint8_t store_action_code(uint32_t first, uint32_t last, uint32_t attachment, aspect which, bool keep) const;
  // With keep false, a use found in an earlier subpass gives don't care instead of load, because
  // the contents were not preserved in between. The view matters because an earlier subpass may
  // not have rendered it.
  uint8_t load_action_code(uint32_t subpass_index, uint32_t attachment, aspect which, bool keep, unsigned view) const;
  uint32_t load_actions_of(uint32_t attachment, uint32_t first, aspect which) const;
  store_action store_of(uint32_t attachment, const tracked_attachment& use, aspect which) const;

  render_pass& pass_;
  device_backend& device_;
  cctx_context& context_;
  const VkRenderPassCreateInfo2& info_;
  small_array<attachment_state> attachments_;
  small_array<subpass_state> subpasses_;
  // Stays unused unless the creation info chains a density map structure. It must be set before
  // the first record is filled.
  uint32_t density_map_ = VK_ATTACHMENT_UNUSED;
};

// Attachments come first because the subpass loop reads their sample counts.
void render_pass_builder::init_states() {
  for (uint32_t a = 0; a < info_.attachmentCount; ++a) {
    attachment_state& state = attachments_[a];
    state.head.format = format_id_of(description(a).format);
    state.head.samples = description(a).samples;
    // Taken from the final layout alone, so it holds for every hardware pass that uses the
    // attachment.
    state.head.ends_with_tile_status = keeps_tile_status(description(a).finalLayout);
    state.current_layout = description(a).initialLayout;
  }
  for (uint32_t s = 0; s < info_.subpassCount; ++s) {
    const VkSubpassDescription2& description_of = subpass(s);
    subpass_state& state = subpasses_[s];
    // Only the low eight bits of the view mask are kept.
    state.view_mask = uint8_t(description_of.viewMask);
    // Each used colour overwrites the count and depth/stencil overwrites it last: colours with 4
    // samples and a depth attachment with 8 give 8.
    for (const auto& colour : colours_of(description_of)) {
      if (colour.attachment != VK_ATTACHMENT_UNUSED) state.samples = attachments_[colour.attachment].head.samples;
    }
    if (uint32_t depth = depth_stencil_of(description_of); depth != VK_ATTACHMENT_UNUSED)
      state.samples = attachments_[depth].head.samples;
    const auto may_alias = [&](uint32_t attachment) {
      return attachment != VK_ATTACHMENT_UNUSED &&
             (description(attachment).flags & VK_ATTACHMENT_DESCRIPTION_MAY_ALIAS_BIT);
    };
    // Input, colour and resolve references all count, and the single depth/stencil reference is
    // added after the loop.
    for (auto list : {inputs_of(description_of), colours_of(description_of), resolves_of(description_of)}) {
      for (const auto& reference : list) state.aliasing |= may_alias(reference.attachment);
    }
    state.aliasing |= may_alias(depth_stencil_of(description_of));
  }
  for (const VkSubpassDependency2& dependency : dependencies()) {
    // The range check on dstSubpass also protects the array write below.
    if (dependency.srcSubpass != dependency.dstSubpass && dependency.srcSubpass != VK_SUBPASS_EXTERNAL &&
        dependency.dstSubpass != VK_SUBPASS_EXTERNAL && dependency.dstSubpass < info_.subpassCount)
      subpasses_[dependency.dstSubpass].no_incoming = false;
  }
}

// An aspect stays read-only while every layout that it is in, at the ends of the pass and where a subpass uses it,
// is a read-only one.
void render_pass_builder::analyse_read_only_depth() {
  // For example, initial and final layouts of DEPTH_STENCIL_READ_ONLY with a use in
  // DEPTH_READ_ONLY_STENCIL_ATTACHMENT leave depth read-only but clear stencil. An initial layout
  // of UNDEFINED clears both.
  for (uint32_t s = 0; s < info_.subpassCount; ++s) {
    const VkAttachmentReference2* reference = subpass(s).pDepthStencilAttachment;
    if (!reference || reference->attachment == VK_ATTACHMENT_UNUSED) continue;
    attachment_state& state = attachments_[reference->attachment];
    const VkAttachmentDescription2& ends = description(reference->attachment);
    for (VkImageLayout layout : {ends.initialLayout, ends.finalLayout, reference->layout}) {
      state.depth_read_only &= depth_read_only_layout(layout);
      state.stencil_read_only &= stencil_read_only_layout(layout);
    }
  }
}

// Arrays are sized for the worst case of one hardware pass per subpass. Each count is set only
// once its array exists, so after a partial failure the counts tell release what there is to walk.
VkResult render_pass_builder::allocate_records() {
  const allocation_callbacks& callbacks = pass_.callbacks;
  const uint32_t subpasses = info_.subpassCount, attachments = info_.attachmentCount;
  pass_.steps = static_cast<subpass_step*>(allocate_zeroed(callbacks, subpasses * sizeof(subpass_step)));
  pass_.subpass_records = static_cast<subpass_record*>(allocate_zeroed(callbacks, subpasses * sizeof(subpass_record)));
  pass_.end_layout_change = static_cast<uint8_t*>(allocate_zeroed(callbacks, attachments, kStringAlignment));
  pass_.colour_use_change = static_cast<uint8_t*>(allocate_zeroed(callbacks, attachments, kStringAlignment));
  pass_.exits = static_cast<attachment_exit*>(allocate_zeroed(callbacks, attachments * sizeof(attachment_exit)));
  if (subpasses && pass_.steps) {
    std::uninitialized_value_construct_n(pass_.steps, subpasses);
    pass_.step_count = subpasses;
  }
  // Every record is constructed here, before it is known how many will be filled, because release
  // walks them all.
  if (subpasses && pass_.subpass_records) {
    std::uninitialized_value_construct_n(pass_.subpass_records, subpasses);
    pass_.subpass_records_allocated = subpasses;
  }
  if (attachments && pass_.end_layout_change) pass_.end_layout_change_count = attachments;
  if (attachments && pass_.colour_use_change) pass_.colour_use_change_count = attachments;
  if (attachments && pass_.exits) {
    std::uninitialized_value_construct_n(pass_.exits, attachments);
    pass_.exit_count = attachments;
  }
  // A failed allocation leaves its count at zero, which differs from the wanted number. With zero
  // attachments the counts match whatever the allocator returned, so that case is not an error.
  const bool complete = pass_.step_count == subpasses && pass_.subpass_records_allocated == subpasses &&
                        pass_.end_layout_change_count == attachments && pass_.colour_use_change_count == attachments &&
                        pass_.exit_count == attachments;
  return complete ? VK_SUCCESS : VK_ERROR_OUT_OF_HOST_MEMORY;
}

// Adds subpasses to the one that begins the hardware pass for as long as they can share its tile, and then ends the
// hardware pass at the last subpass that uses an attachment shared within it.
VkResult render_pass_builder::form_pass(uint32_t first, uint32_t& end, tracked_set& tracked) const {
  // A run has at least one subpass, so the caller's loop advances even when nothing can be joined.
  end = first;
  const subpass_state& head = subpasses_[first];
  // A subpass with neither colour nor depth/stencil attachments has nothing to share and forms a
  // hardware pass alone, with an empty tracked set.
  if (head.samples == 0) return VK_SUCCESS;
  bool aliasing_seen = false;
  for (uint32_t m = first; m < info_.subpassCount; ++m) {
    const subpass_state& candidate = subpasses_[m];
    // One hardware pass has a single sample count and a single view mask, both taken from its
    // first subpass.
    if (m != first && (candidate.samples != head.samples || candidate.view_mask != head.view_mask)) break;
    // The exchange lets the first aliasing subpass through and stops at the second. If subpasses 0
    // and 2 alias, the run can reach 1 at most.
    if (candidate.aliasing && std::exchange(aliasing_seen, true)) break;
    const VkSubpassDescription2& s = subpass(m);
    // Looks for a dependency from within the run on this subpass that names an access outside the
    // tile, such as a shader read. None can match for the first subpass, and VK_SUBPASS_EXTERNAL
    // is too large to be below m.
    const bool needs_memory = std::any_of(dependencies().begin(), dependencies().end(), [&](const auto& dependency) {
      return dependency.dstSubpass == m && dependency.srcSubpass >= first && dependency.srcSubpass < m &&
             ((dependency.srcAccessMask | dependency.dstAccessMask) & ~kTileAccesses);
    });
    if (needs_memory) break;
    bool inputs_in_tile = true;
    for (const auto& input : inputs_of(s)) {
      if (input.attachment == VK_ATTACHMENT_UNUSED) continue;
      // A resolve target of an earlier subpass in the run is not itself a tracked colour, so
      // reading it as an input needs the hardware pass that resolves it to have ended.
      for (uint32_t earlier = first; earlier < m; ++earlier)
        inputs_in_tile &= !references(resolves_of(subpass(earlier)), input.attachment);
      // Inputs already in the tile must also have a format that passes this test. For the first
      // subpass the tracked set is empty, so neither condition can fail.
      if (tracked.find(input.attachment) &&
          !format_linear_colour_attachment(attachments_[input.attachment].head.format))
        inputs_in_tile = false;
    }
    if (!inputs_in_tile) break;

    // Additions go to a copy, so a subpass that turns out not to fit leaves the set as it was for
    // the subpasses already accepted.
    tracked_set next = tracked;
    for (const auto& colour : colours_of(s)) {
      if (colour.attachment == VK_ATTACHMENT_UNUSED) continue;
      if (tracked_attachment* known = next.find(colour.attachment)) {
        known->last = m;
        continue;
      }
      // No slot is left for a new colour. The count is pushed past the limit, without writing an
      // entry, so that the fit test below fails.
      if (next.colour_count == kMaxColourSlots) {
        next.colour_count = kMaxColourSlots + 1;
        break;
      }
      next.colours[next.colour_count++] = {colour.attachment, m, m};
    }
    // The test covers the colours of the whole run, not only those of this subpass, since they
    // occupy the tile together.
    bool fits = next.colour_count <= kMaxColourSlots;
    if (fits) {
      std::array<format_id, kMaxColourSlots> formats{};
      for (uint32_t i = 0; i < next.colour_count; ++i)
        formats[i] = attachments_[next.colours[i].attachment].head.format;
      fits = attachments_fit_tile_buffer({formats.data(), next.colour_count}, head.samples);
    }
    if (!fits) {
      // A first subpass that does not fit alone cannot be split further, so creation fails. A
      // later one merely starts the next hardware pass.
      if (m == first) return VK_ERROR_OUT_OF_DEVICE_MEMORY;
      break;
    }
    const uint32_t depth = depth_stencil_of(s);
    // A hardware pass has room for one depth/stencil attachment. A subpass without one may still
    // join, and the attachment stays tracked.
    if (depth != VK_ATTACHMENT_UNUSED && next.depth_stencil.attachment != VK_ATTACHMENT_UNUSED &&
        next.depth_stencil.attachment != depth)
      break;
    // Reading an input extends the life of an attachment already in the tile. Inputs from
    // elsewhere are not tracked, and unused ones are ignored by find.
    for (const auto& input : inputs_of(s)) {
      if (tracked_attachment* known = next.find(input.attachment)) known->last = m;
    }
    if (depth != VK_ATTACHMENT_UNUSED) {
      if (next.depth_stencil.attachment == VK_ATTACHMENT_UNUSED)
        next.depth_stencil = {depth, m, m};
      else
        next.depth_stencil.last = m;
    }
    // The subpass is accepted only here, after every test that could end the run.
    tracked = next;
  }
  // Joining only pays when an attachment lives across subpasses. With subpasses 0 to 3 accepted, A
  // used in 0 to 2 and B only in 3, the run ends at 2. If instead A is used only in 0 and B in 1
  // to 2, nothing is shared with the first, so the run is just 0.
  uint32_t latest = first;
  bool shared_with_first = false;
  tracked.for_each([&](const tracked_attachment& use) {
    if (use.first >= use.last) return;
    latest = std::max(latest, use.last);
    shared_with_first |= use.first == first;
  });
  end = shared_with_first ? latest : first;
  return VK_SUCCESS;
}

// The load analysis, as a power of two: 0 don't care, 1 clear, 2 load, 3 other.
uint8_t render_pass_builder::load_action_code(uint32_t subpass_index, uint32_t attachment, aspect which, bool keep,
                                              unsigned view) const {
  // Example: subpass 0 writes A, 1 only preserves it, and dependencies run 0 to 1 to 2. For
  // subpass 2 the walk passes 1 with keep true, finds the use in 0 and returns 2, load. Without
  // the preserve entry it returns 0.
  constexpr uint8_t kLoad = 2;
  uint8_t best = 0;
  for (const VkSubpassDependency2& dependency : dependencies()) {
    const uint32_t earlier = dependency.srcSubpass;
    // Only an earlier subpass can hand contents over; this also bounds the recursion.
    if (dependency.dstSubpass != subpass_index || earlier == VK_SUBPASS_EXTERNAL || earlier >= subpass_index) continue;
    // A view mask of zero means no multiview, so the earlier subpass counts for the view asked
    // about. With mask 0b10, it counts for view 1 but not for view 0.
    const bool in_view = subpasses_[earlier].view_mask == 0 || (subpasses_[earlier].view_mask >> view & 1);
    if (uses(earlier, attachment) && in_view) return keep ? kLoad : 0;
    uint8_t contribution;
    // The chain of dependencies starts here and this subpass did not provide the contents for the
    // view, so the attachment's own load operation decides.
    if (subpasses_[earlier].no_incoming) {
      const VkAttachmentLoadOp op =
          which == aspect::stencil ? description(attachment).stencilLoadOp : description(attachment).loadOp;
      contribution = op == VK_ATTACHMENT_LOAD_OP_LOAD        ? 2
                     : op == VK_ATTACHMENT_LOAD_OP_CLEAR     ? 1
                     : op == VK_ATTACHMENT_LOAD_OP_DONT_CARE ? 0
                                                             : 3;
    } else {
      // The earlier subpass passes contents on only if it uses or preserves the attachment, which
      // becomes the keep of the next step back.
      contribution = load_action_code(earlier, attachment, which,
                                      uses(earlier, attachment) || preserves(earlier, attachment), view);
    }
    // Load wins over every other result, even over the numerically larger 3. The rest combine by
    // maximum, so a clear on one path beats don't care on another.
    if (contribution == kLoad) return kLoad;
    best = std::max(best, contribution);
  }
  return best;
}

// The store analysis: stored when the store operation says so, or when a later subpass, reached through dependencies
// over subpasses that preserve it, uses it.
uint8_t render_pass_builder::store_action_code(uint32_t first, uint32_t last, uint32_t attachment, aspect which,
                                               bool keep) const {
  for (const VkSubpassDependency2& dependency : dependencies()) {
    const uint32_t later = dependency.dstSubpass;
    // Only dependencies that leave the range towards a later subpass are followed. As each
    // recursive step starts from a higher index, the recursion ends.
    if (dependency.srcSubpass < first || dependency.srcSubpass > last || later == VK_SUBPASS_EXTERNAL ||
        later <= last || later >= info_.subpassCount)
      continue;
    if (uses_in_tile(later, attachment)) return uint8_t(keep ? store_action::store : store_action::discard);
    // Only a store found further on is final; any other answer lets the remaining dependencies be
    // tried. With a store operation of DONT_CARE, 0 to 1 to 2, and 2 reading the attachment,
    // subpass 0 stores if 1 preserves it and discards otherwise.
    if (store_action_code(later, later, attachment, which, keep && preserves(later, attachment)) ==
        uint8_t(store_action::store))
      return uint8_t(store_action::store);
  }
  // Reached when no dependency settled the matter, so the application's store operation for the
  // aspect applies.
  const VkAttachmentStoreOp op =
      which == aspect::stencil ? description(attachment).stencilStoreOp : description(attachment).storeOp;
  if (op == VK_ATTACHMENT_STORE_OP_STORE) return uint8_t(store_action::store);
  if (op == VK_ATTACHMENT_STORE_OP_DONT_CARE) return uint8_t(store_action::discard);
  return uint8_t(store_action::other);
}

// Packs one load action per view into a word. Mask 0b101 fills views 0 and 2 and leaves view 1 as
// in kNoLoadActions; without multiview only view 0 is filled.
uint32_t render_pass_builder::load_actions_of(uint32_t attachment, uint32_t first, aspect which) const {
  const uint8_t view_mask = subpasses_[first].view_mask;
  const VkAttachmentLoadOp op =
      which == aspect::stencil ? description(attachment).stencilLoadOp : description(attachment).loadOp;
  const load_action from_op = op == VK_ATTACHMENT_LOAD_OP_LOAD        ? load_action::load
                              : op == VK_ATTACHMENT_LOAD_OP_CLEAR     ? load_action::clear
                              : op == VK_ATTACHMENT_LOAD_OP_DONT_CARE ? load_action::dont_care
                                                                      : load_action::other;
  uint32_t word = kNoLoadActions;
  for (unsigned view = 0; view < kMaxViews; ++view) {
    if (view_mask ? !(view_mask >> view & 1) : view != 0) continue;
    // Without an incoming dependency the load operation applies directly. Otherwise the code
    // becomes a bit: code 2 gives 1 << 2, which must equal load_action::load.
    const load_action action = subpasses_[first].no_incoming
                                   ? from_op
                                   : load_action(1u << load_action_code(first, attachment, which, true, view));
    word = with_load_action(word, view, action);
  }
  return word;
}

// The search starts from the subpasses that use the attachment, not from the bounds of the whole
// hardware pass.
store_action render_pass_builder::store_of(uint32_t attachment, const tracked_attachment& use, aspect which) const {
  return static_cast<store_action>(store_action_code(use.first, use.last, attachment, which, true));
}

// Loads and stores of the attachments that the hardware pass [first, end] keeps in its tile.
void render_pass_builder::decide_actions(uint32_t first, uint32_t end, tracked_set& tracked) {
  const uint8_t view_mask = subpasses_[first].view_mask;
  // The highest view in the mask sets the count, so 0b101 gives 3 and the gap at view 1 is covered
  // too.
  const unsigned views = view_mask ? unsigned(std::bit_width(view_mask)) : 1;
  const auto unused_aspect = [&](uint32_t word) {
    for (unsigned view = 0; view < views; ++view) word = with_load_action(word, view, load_action::dont_care);
    return word;
  };
  tracked.for_each([&](tracked_attachment& use) {
    // Forming may have tracked attachments of subpasses that were then cut off. They are left
    // untouched here for the hardware pass that will use them.
    if (use.first > end) return;
    use.last = std::min(use.last, end);
    attachment_state& state = attachments_[use.attachment];
    // Undefined contents matter only on first entry; a later hardware pass finds what an earlier
    // one left, whatever the initial layout was.
    state.head.enters_undefined = !state.met && description(use.attachment).initialLayout == VK_IMAGE_LAYOUT_UNDEFINED;
    state.met = true;
    state.head.load_actions = load_actions_of(use.attachment, use.first, aspect::colour_or_depth);
    state.head.store = store_of(use.attachment, use, aspect::colour_or_depth);
    // Colours are finished here. The address comparison works because for_each hands over the
    // entries of the set themselves.
    if (&use != &tracked.depth_stencil) return;
    const format_id format = state.head.format;
    // A stencil-only format has no depth to load or store, so the actions just computed from
    // loadOp and storeOp are replaced.
    if (!format_has_class(format, FormatClass::Depth)) {
      state.head.load_actions = unused_aspect(kNoLoadActions);
      state.head.store = store_action::discard;
    }
    if (format_has_class(format, FormatClass::Stencil)) {
      state.head.stencil_load_actions = load_actions_of(use.attachment, use.first, aspect::stencil);
      state.head.stencil_store = store_of(use.attachment, use, aspect::stencil);
    } else {
      state.head.stencil_load_actions = unused_aspect(kNoLoadActions);
      state.head.stencil_store = store_action::discard;
    }
    // Only a store is turned into read_only; a discard stays a discard. This comes last because it
    // refines the store decided above for each aspect.
    if (state.head.store == store_action::store && state.depth_read_only) state.head.store = store_action::read_only;
    if (state.head.stencil_store == store_action::store && state.stencil_read_only)
      state.head.stencil_store = store_action::read_only;
  });
}

// Copies the attachment's head as it is now, so decide_actions must have run for the hardware pass
// before its slots are made.
render_target_slot slot_from(const attachment_state& state, uint32_t attachment, VkImageLayout layout) {
  render_target_slot slot{state.head, attachment};
  slot.head.slot_present = true;
  slot.head.colour_optimal = layout == VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
  return slot;
}

// The subpass's attachments take their slots of the hardware pass, and its inputs that the tile holds are listed.
void render_pass_builder::place_subpass(subpass_record& record, uint32_t index) {
  const VkSubpassDescription2& s = subpass(index);
  subpass_step& step = pass_.steps[index];
  step.pass_index = record.pass_index;
  step.colour_count = uint8_t(std::min<uint32_t>(s.colorAttachmentCount, kMaxColourSlots));
  // Unused colours keep kNoSlot, and the first -1 in tile_inputs marks the end of the list for
  // fill_record's walk.
  step.colour_slots.fill(kNoSlot);
  step.tile_inputs.fill(-1);
  // Later calls win, so the order of calls below decides the layout in which an attachment leaves
  // the subpass.
  const auto follow = [&](uint32_t attachment, VkImageLayout layout) {
    attachment_state& state = attachments_[attachment];
    state.subpass_layout = layout;
    state.current_layout = layout;
    state.used = true;
  };
  for (uint32_t c = 0; c < step.colour_count; ++c) {
    const VkAttachmentReference2& colour = s.pColorAttachments[c];
    if (colour.attachment == VK_ATTACHMENT_UNUSED) continue;
    // Slots belong to the hardware pass and are reused between its subpasses. If subpass 0 has
    // colours A and B in slots 0 and 1, a subpass 1 with only B gets colour_slots[0] = 1.
    uint8_t slot = 0;
    while (slot < record.colour_slot_count && record.colour_slots[slot].attachment != colour.attachment) ++slot;
    if (slot == record.colour_slot_count) {
      if (slot == kMaxColourSlots) continue;  // Forming keeps a hardware pass within its slots.
      record.colour_slots[slot] = slot_from(attachments_[colour.attachment], colour.attachment, colour.layout);
      ++record.colour_slot_count;
    }
    step.colour_slots[c] = slot;
    // Resolve references run parallel to the colours, but the target is stored under the colour's
    // hardware slot, which may differ from c.
    if (s.pResolveAttachments && s.pResolveAttachments[c].attachment != VK_ATTACHMENT_UNUSED) {
      const VkAttachmentReference2& resolve = s.pResolveAttachments[c];
      record.resolve_slots[slot] = slot_from(attachments_[resolve.attachment], resolve.attachment, resolve.layout);
      follow(resolve.attachment, resolve.layout);
    }
  }
  if (const VkAttachmentReference2* depth = s.pDepthStencilAttachment;
      depth && depth->attachment != VK_ATTACHMENT_UNUSED) {
    // Only the first subpass with depth/stencil fills the slot; form_pass ensures that the others
    // in the run name the same attachment.
    if (!record.has_depth_stencil())
      record.depth_stencil = slot_from(attachments_[depth->attachment], depth->attachment, depth->layout);
    step.has_depth_stencil = true;
    step.writes_depth_stencil = !depth_read_only_layout(depth->layout);
    if (auto* resolve = find_in_chain<VkSubpassDescriptionDepthStencilResolve>(
            &s, VK_STRUCTURE_TYPE_SUBPASS_DESCRIPTION_DEPTH_STENCIL_RESOLVE);
        resolve && resolve->pDepthStencilResolveAttachment &&
        resolve->pDepthStencilResolveAttachment->attachment != VK_ATTACHMENT_UNUSED) {
      const VkAttachmentReference2& target = *resolve->pDepthStencilResolveAttachment;
      record.depth_stencil_resolve = slot_from(attachments_[target.attachment], target.attachment, target.layout);
      follow(target.attachment, target.layout);
    }
  }
  const bool self_dependency = std::any_of(dependencies().begin(), dependencies().end(), [&](const auto& dependency) {
    return dependency.srcSubpass == index && dependency.dstSubpass == index;
  });
  // Compacts the inputs that live in the tile, up to kMaxTileInputs. If input 0 is outside the
  // tile and input 1 is in slot 1, the single entry has tile_inputs[0] = 1 and input_slots[0] = 1.
  uint32_t listed = 0;
  for (uint32_t i = 0; i < s.inputAttachmentCount && listed < kMaxTileInputs; ++i) {
    const VkAttachmentReference2& input = s.pInputAttachments[i];
    if (input.attachment == VK_ATTACHMENT_UNUSED) continue;
    uint8_t slot = kNoSlot;
    // The colours of this subpass already have their slots, so an input that is also one of its
    // own colours is found here.
    for (uint8_t c = 0; c < record.colour_slot_count; ++c) {
      if (record.colour_slots[c].attachment == input.attachment) slot = c;
    }
    const bool is_depth = record.has_depth_stencil() && record.depth_stencil.attachment == input.attachment;
    if (slot == kNoSlot && !is_depth) continue;
    const attachment_state& state = attachments_[input.attachment];
    step.input_slots[listed] = is_depth ? kDepthStencilSlot : slot;
    step.tile_inputs[listed] = int32_t(i);
    // The tile holds a real value if an earlier subpass of this hardware pass wrote it or if it
    // was loaded. The load is judged by view 0.
    step.tile_input_needs_value[listed] =
        state.written_in_pass || load_action_of(state.head.load_actions, 0) == load_action::load;
    ++listed;
    step.reads_from_tile |= state.written_in_pass;
    if (is_depth && (input.layout == VK_IMAGE_LAYOUT_DEPTH_STENCIL_READ_ONLY_OPTIMAL ||
                     input.layout == VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL))
      step.reads_depth_from_tile = true;
    // Needs both a dependency of the subpass on itself and the same attachment as input and
    // colour.
    step.self_feedback |= self_dependency && references(colours_of(s), input.attachment);
  }
  step.depth_not_from_tile = !step.reads_depth_from_tile;
  // Inputs are followed before colours, so an attachment used as both leaves in its colour layout.
  for (const auto& input : inputs_of(s)) {
    if (input.attachment != VK_ATTACHMENT_UNUSED) follow(input.attachment, input.layout);
  }
  for (const auto& colour : colours_of(s)) {
    if (colour.attachment == VK_ATTACHMENT_UNUSED) continue;
    follow(colour.attachment, colour.layout);
    // Marked only after the inputs were examined, so that for them written_in_pass speaks of
    // earlier subpasses and not of this one.
    attachments_[colour.attachment].written_in_pass = true;
  }
  if (uint32_t depth = depth_stencil_of(s); depth != VK_ATTACHMENT_UNUSED) {
    follow(depth, s.pDepthStencilAttachment->layout);
    // Or-ed in, so a subpass that only reads depth does not hide an earlier write in the same
    // tile.
    attachments_[depth].written_in_pass |= step.writes_depth_stencil;
  }
}

// The job kind that a stage mask names: the first of its classes in the order given.
std::optional<pass_job> job_kind_of(stage_mask mask, std::initializer_list<std::pair<stage_class, pass_job>> order) {
  // The first match in the list wins, so the order of the list is what gives the answer its
  // meaning. A mask with none of the classes yields no job.
  for (auto [bit, kind] : order) {
    if (mask & uint8_t(bit)) return kind;
  }
  return std::nullopt;
}
// Earliest job first. If a destination names both vertex and fragment stages, the vertex job
// waits, and the fragment job follows because it waits for the vertex job of its own hardware
// pass.
constexpr std::initializer_list<std::pair<stage_class, pass_job>> kWaitingOrder = {
    {stage_class::vertex, pass_job::vertex_tiler},
    {stage_class::auxiliary, pass_job::density_map},
    {stage_class::fragment, pass_job::fragment}};
// Latest job first. If a source names both vertex and fragment stages, waiting for the fragment
// job is enough, since that job waits for the vertex job.
constexpr std::initializer_list<std::pair<stage_class, pass_job>> kFinishingOrder = {
    {stage_class::fragment, pass_job::fragment},
    {stage_class::auxiliary, pass_job::density_map},
    {stage_class::vertex, pass_job::vertex_tiler}};

// Expresses the dependency as a global memory barrier, so that its access masks go through the
// same translation as barriers do.
uint8_t cache_flags_of(const VkSubpassDependency2& dependency) {
  const VkMemoryBarrier barrier{VK_STRUCTURE_TYPE_MEMORY_BARRIER, nullptr, dependency.srcAccessMask,
                                dependency.dstAccessMask};
  return barrier_access_summary(1, &barrier, 0, nullptr, 0, nullptr).cache_bits;
}

// What the jobs of the hardware pass wait for, and what later work waits for them. Dependencies between subpasses of
// one hardware pass are kept by the tile itself.
void render_pass_builder::link_dependencies(subpass_record& record, uint32_t index) {
  for (const VkSubpassDependency2& dependency : dependencies()) {
    const stage_mask source = stage_mask_of(dependency.srcStageMask, dependency_side::source);
    const stage_mask destination = stage_mask_of(dependency.dstStageMask, dependency_side::destination);
    // With an external source there is no job to name, so the source stages themselves are
    // gathered under the job that must wait.
    if (dependency.dstSubpass == index && dependency.srcSubpass == VK_SUBPASS_EXTERNAL) {
      record.incoming_cache_flags |= cache_flags_of(dependency);
      if (auto kind = job_kind_of(destination, kWaitingOrder)) record.external_sources[size_t(*kind)] |= source;
    } else if (dependency.dstSubpass == index && dependency.srcSubpass < index) {
      // The pass index is already set because subpasses are placed in ascending order and the
      // source is an earlier one.
      const uint32_t earlier_pass = pass_.steps[dependency.srcSubpass].pass_index;
      if (earlier_pass == record.pass_index) continue;
      record.incoming_cache_flags |= cache_flags_of(dependency);
      auto finished = job_kind_of(source, kFinishingOrder);
      auto waiting = job_kind_of(destination, kWaitingOrder);
      // A wait is recorded only if both sides name a job. Several dependencies may give the same
      // reference, which add stores once.
      if (finished && waiting) record.waits[size_t(*waiting)].add(job_reference(earlier_pass, *finished));
    } else if (dependency.srcSubpass == index && dependency.dstSubpass == VK_SUBPASS_EXTERNAL) {
      record.outgoing_cache_flags |= cache_flags_of(dependency);
      // The reverse of the external source case: the stages that wait are gathered under the last
      // job to finish.
      if (auto kind = job_kind_of(source, kFinishingOrder)) record.later_destinations[size_t(*kind)] |= destination;
    }
  }
}

VkResult render_pass_builder::fill_record(uint32_t pass_index, uint32_t first, uint32_t end) {
  subpass_record& record = pass_.subpass_records[pass_index];
  record.pass_index = pass_index;
  record.first_subpass = first;
  record.subpass_count = end - first + 1;
  record.context = &context_;
  record.callbacks = pass_.callbacks;
  record.view_mask = subpasses_[first].view_mask;
  // No layout is known for the density map here, and UNDEFINED leaves colour_optimal false.
  if (density_map_ != VK_ATTACHMENT_UNUSED)
    record.density_map = slot_from(attachments_[density_map_], density_map_, VK_IMAGE_LAYOUT_UNDEFINED);
  // Every reference to an earlier hardware pass, and the pass's own.
  const uint32_t capacity = kPassJobKinds * pass_index + kPassJobKinds;
  // References are unique, so this capacity cannot be exceeded: pass index 2 gets room for the job
  // kinds of passes 0, 1 and 2. If an allocation fails, the earlier lists stay in the record for
  // release to free.
  for (job_reference_list& list : record.waits) {
    list.references = static_cast<uint32_t*>(allocate(pass_.callbacks, capacity * sizeof(uint32_t)));
    if (!list.references) return VK_ERROR_OUT_OF_HOST_MEMORY;
    list.capacity = capacity;
  }
  auto& fragment_waits = record.waits[size_t(pass_job::fragment)];
  // Sets the order within the hardware pass: vertex, then the density map if there is one, then
  // fragment.
  fragment_waits.add(job_reference(pass_index, pass_job::vertex_tiler));
  if (record.has_density_map()) {
    record.waits[size_t(pass_job::density_map)].add(job_reference(pass_index, pass_job::vertex_tiler));
    fragment_waits.add(job_reference(pass_index, pass_job::density_map));
  }
  // Writes of an earlier hardware pass are no longer in this tile, so the marks start afresh.
  for (uint32_t a = 0; a < info_.attachmentCount; ++a) attachments_[a].written_in_pass = false;
  for (uint32_t l = first; l <= end; ++l) {
    place_subpass(record, l);
    link_dependencies(record, l);
  }
  // Walking back from the last subpass over those that do not write depth/stencil: does one read it from the tile?
  for (uint32_t l = end + 1; l-- > first;) {
    // If subpass 0 writes depth and 1 only reads it as an input, 1 sets the flag and the walk
    // stops at 0. The writing subpass's own inputs are not considered.
    const subpass_step& step = pass_.steps[l];
    if (step.writes_depth_stencil) break;
    for (uint32_t i = 0; i < kMaxTileInputs && step.tile_inputs[i] >= 0; ++i)
      record.direct_depth_write_back |= step.input_slots[i] == kDepthStencilSlot;
  }
  // The plan is built from the finished record, so all subpasses must have been placed first. The
  // end part is initialised only if the plan succeeded.
  Result result = subpass_plan_build(record.plan, record);
  if (result == Result::Ok) result = record.end.init(record, device_, record.direct_depth_write_back);
  if (device_.job_state) record.link_request = render_pass_program_request(*device_.job_state, record.view_mask);
  return result_to_vkresult(result);
}

// Needs the state left after the last subpass was placed, so it runs once all hardware passes are
// formed.
void render_pass_builder::mark_layout_changes() {
  for (uint32_t a = 0; a < info_.attachmentCount; ++a) {
    const attachment_state& state = attachments_[a];
    // Attachments that no subpass referenced keep the zeros from allocation.
    if (!state.used) continue;
    const VkAttachmentDescription2& ends = description(a);
    // Set when the last use leaves a layout that keeps tile status but the final layout does not.
    pass_.end_layout_change[a] = keeps_tile_status(state.current_layout) && !keeps_tile_status(ends.finalLayout);
    bool colour_optimal_use = false;
    for (uint32_t s = 0; s < info_.subpassCount; ++s) {
      for (const auto& colour : colours_of(subpass(s)))
        colour_optimal_use |= colour.attachment == a && colour.layout == VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    }
    // Set only when an attachment arrives in a layout without tile status, is not handed over for
    // presentation, and is used somewhere as an optimal colour attachment.
    pass_.colour_use_change[a] = !keeps_tile_status(ends.initialLayout) &&
                                 ends.finalLayout != VK_IMAGE_LAYOUT_PRESENT_SRC_KHR && colour_optimal_use;
  }
}

// The frames of a hardware pass render the layers of its colour and resolve targets.
void render_pass_builder::mark_exits() {
  for (uint32_t a = 0; a < info_.attachmentCount; ++a)
    pass_.exits[a] = {.initial_layout = description(a).initialLayout, .final_layout = description(a).finalLayout};
  // Walks pass_count records, as the array may have more entries than hardware passes were formed.
  for (const subpass_record& record : std::span(pass_.subpass_records, pass_.pass_count)) {
    for (unsigned slot = 0; slot < record.colour_slot_count; ++slot) {
      for (const render_target_slot* target : {&record.colour_slots[slot], &record.resolve_slots[slot]}) {
        // Colours without a resolve leave an empty resolve slot, which is skipped.
        if (!target->head.slot_present || target->attachment >= info_.attachmentCount) continue;
        attachment_exit& exit = pass_.exits[target->attachment];
        // Views add up across hardware passes: masks 0b01 and 0b10 give 0b11. A mask of zero names
        // no view, so it is noted separately.
        exit.rendered_views |= uint8_t(record.view_mask);
        exit.rendered_by_layer |= record.view_mask == 0;
      }
    }
  }
}

VkResult render_pass_builder::build() {
  // Checked before anything else, as init_states writes to both arrays.
  if (!attachments_.data() || !subpasses_.data()) return VK_ERROR_OUT_OF_HOST_MEMORY;
  init_states();
  if (VkResult result = allocate_records(); result != VK_SUCCESS) return result;
  analyse_read_only_depth();
  if (auto* density = find_in_chain<VkRenderPassFragmentDensityMapCreateInfoEXT>(
          &info_, VK_STRUCTURE_TYPE_RENDER_PASS_FRAGMENT_DENSITY_MAP_CREATE_INFO_EXT))
    density_map_ = density->fragmentDensityMapAttachment.attachment;
  // Each round consumes at least one subpass, so the loop ends and never needs more records than
  // there are subpasses. The order inside is fixed: actions need the range, and the record copies
  // the actions.
  for (uint32_t first = 0; first < info_.subpassCount;) {
    tracked_set tracked;
    uint32_t end = first;
    if (VkResult result = form_pass(first, end, tracked); result != VK_SUCCESS) return result;
    decide_actions(first, end, tracked);
    if (VkResult result = fill_record(pass_.pass_count, first, end); result != VK_SUCCESS) return result;
    // Counted only after the record is complete. A record that failed halfway is still reachable
    // for release through subpass_records_allocated.
    ++pass_.pass_count;
    first = end + 1;
  }
  mark_layout_changes();
  mark_exits();
  return VK_SUCCESS;
}

}  // namespace

bool job_reference_list::contains(uint32_t reference) const {
  return std::find(references, references + count, reference) != references + count;
}

// Returns false only when a new reference finds the list full. A duplicate succeeds without taking
// space, which the capacity chosen in fill_record depends on.
bool job_reference_list::add(uint32_t reference) {
  if (contains(reference)) return true;
  if (count == capacity) return false;
  references[count++] = reference;
  return true;
}

// The render pass's own callbacks must be set beforehand, since the lasting arrays are allocated
// with them; the command argument serves only the builder's working arrays.
VkResult render_pass::build(device_backend& device, const VkRenderPassCreateInfo2& info,
                            const allocation_callbacks& command) {
  return render_pass_builder(*this, device, info, command).build();
}

void render_pass::release() {
  // Goes by the number of records allocated, not by pass_count, so that lists of a record whose
  // filling failed are freed too. The contents must go before the array that holds them.
  for (uint64_t i = 0; i < subpass_records_allocated; ++i) {
    for (job_reference_list& list : subpass_records[i].waits) vulkan::release(callbacks, list.references);
    subpass_records[i].end.release();
  }
  vulkan::release(callbacks, subpass_records);
  vulkan::release(callbacks, steps);
  vulkan::release(callbacks, end_layout_change);
  vulkan::release(callbacks, colour_use_change);
  vulkan::release(callbacks, exits);
  // Pointers and counts are cleared together, so no count outlives its array.
  subpass_records = nullptr;
  steps = nullptr;
  end_layout_change = colour_use_change = nullptr;
  exits = nullptr;
  subpass_records_allocated = step_count = end_layout_change_count = colour_use_change_count = exit_count = 0;
  pass_count = 0;
}

bool render_pass::depth_unwritten_from(uint32_t subpass) const {
  // An index outside the render pass has no subpass that could write, so the answer is true.
  if (subpass >= step_count) return true;
  const uint32_t pass = steps[subpass].pass_index;
  // Looks from the given subpass to the end of its hardware pass only. If subpasses 0 to 2 share
  // one and only 0 writes depth, the answer is false for 0 and true for 1 and 2.
  for (uint64_t s = subpass; s < step_count && steps[s].pass_index == pass; ++s) {
    if (steps[s].has_depth_stencil && steps[s].writes_depth_stencil) return false;
  }
  return true;
}

bool render_pass::reads_depth_from_tile(uint32_t subpass) const {
  // The range test comes first and guards the array access; an index out of range gives false.
  return subpass < step_count && steps[subpass].reads_depth_from_tile;
}

}  // namespace quor::vulkan

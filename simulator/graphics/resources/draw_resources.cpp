/*
 * Answers a warp's messages for attributes, varyings, images and converted memory. Lanes are
 * grouped by the value that decides how they are decoded, the element index or the conversion
 * word, so that each group builds its ElementArray or PixelCodec once. An element can be loaded in
 * one step by load_element, or element_address can hand out an address and a conversion that
 * load_converted and store_converted take back later.
 */
#include "simulator/graphics/resources/draw_resources.h"

#include "simulator/graphics/resources/lane_access.h"
#include "simulator/memory/shared_access.h"

namespace quor::sim {
namespace {

constexpr BitField<uint16_t> kImageZ{0, 16};
constexpr unsigned kWordBits = 32;

// The high word is widened before the shift: high 1 and low 0x10 give 0x100000010.
gpu::Address address_of(const ConvertedAddress& address, unsigned lane) {
  return gpu::Address{address.high[lane]} << kWordBits | address.low[lane];
}

PixelCodec codec_of(uint32_t conversion) { return attribute_codec(cobj_pixel_format::kCode.decode(conversion)); }

}  // namespace

// Passes each active lane to the visitor with its array and an address that may be empty. For
// images x packs two coordinates and the low half of y is the third; otherwise they are vertex and
// instance.
template <typename Visit>
void DrawResources::for_each_element(const ElementRequest& request, Visit visit) {
  auto table = request.in_varying_table ? ElementArray::Table::Varyings : ElementArray::Table::Attributes;
  for_each_key(request.lanes, request.index, [&](uint32_t index, LaneMask lanes) {
    ElementArray array(memory_, draw_, table, index);
    for (unsigned lane : set_bits(lanes)) {
      uint32_t x = request.x[lane], y = request.y[lane];
      visit(lane, array, request.is_image ? array.texel_address(x, kImageZ.decode(y)) : array.element_address(x, y));
    }
  });
}

// The count goes unused, because set_lane writes all channels of the lane.
void DrawResources::load_element(const ElementRequest& request, unsigned, Components& result) {
  for_each_element(request, [&](unsigned lane, const ElementArray& array, std::optional<gpu::Address> address) {
    set_lane(result, lane, array.load(memory_, address, value_type(request.format)));
  });
}

void DrawResources::element_address(const ElementRequest& request, ConvertedAddress& result) {
  for_each_element(request, [&](unsigned lane, const ElementArray& array, std::optional<gpu::Address> address) {
    result.low[lane] = address.value_or(0);
    result.high[lane] = address.value_or(0) >> kWordBits;
    // The zero format goes with the address 0, so that a later converting load has no memory to
    // read.
    result.conversion[lane] = address ? array.format_code() : gpu::kZeroFormat;
  });
}

void DrawResources::load_converted(LaneMask lanes, const ConvertedAddress& address, gpu::RegisterFormat format,
                                   unsigned, Components& result) {
  for_each_key(lanes, address.conversion, [&](uint32_t conversion, LaneMask same) {
    PixelCodec codec = codec_of(conversion);
    for (unsigned lane : set_bits(same)) {
      // Stays zero for a codec of size 0, which then decodes without touching memory.
      std::array<uint8_t, kMaxPixelBytes> element{};
      if (codec.size()) {
        load_shared(element.data(),
                    memory_.translate(address_of(address, lane), codec.size(), Access::Read, "converting load"),
                    codec.size());
      }
      set_lane(result, lane, codec.decode(element.data(), value_type(format)));
    }
  });
}

void DrawResources::store_converted(LaneMask lanes, const ConvertedAddress& address, gpu::RegisterFormat format,
                                    unsigned count, const Components& value) {
  ValueType type = value_type(format);
  for_each_key(lanes, address.conversion, [&](uint32_t conversion, LaneMask same) {
    PixelCodec codec = codec_of(conversion);
    // A store through a format without bytes is dropped before any address is translated.
    if (codec.size() == 0) return;
    for (unsigned lane : set_bits(same)) {
      uint8_t* element = memory_.translate(address_of(address, lane), codec.size(), Access::Write, "converting store");
      std::array<uint8_t, kMaxPixelBytes> encoded;
      // Components beyond the count are encoded as 0, or as one for alpha.
      codec.encode(get_lane(value, lane, count, type), type, encoded.data());
      memory_.store(element, encoded.data(), codec.size());
    }
  });
}

}  // namespace quor::sim

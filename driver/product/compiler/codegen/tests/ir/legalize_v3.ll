; RUN: QuorLegalizeV3

; A load of three halves is read as a pair and a third. The messages that give and take three lanes use their forms on
; four, and a store of a message's three lanes takes them from its four-lane result.
; CHECK-LABEL: @main(
; CHECK: %base.load = load <2 x half>
; CHECK: %offset.load = load half
; CHECK: [[WIDE:%.*]] = call <4 x half> @LoadVarying3(
; CHECK: call void @StoreTile3(<4 x half>
; CHECK: extractelement <4 x half> [[WIDE]], i64 0
; CHECK: extractelement <4 x half> [[WIDE]], i64 1
; CHECK: store <2 x half>
; CHECK: [[THIRD:%.*]] = extractelement <4 x half> [[WIDE]], i64 2
; CHECK-NEXT: store half [[THIRD]]
define void @main(<3 x half> addrspace(1)* %p, <3 x half> addrspace(1)* %q) {
  %v = load <3 x half>, <3 x half> addrspace(1)* %p
  %w = call <3 x half> @LoadVarying(i32 0, i32 0)
  %s = fadd <3 x half> %v, %w
  call void @StoreTile(<3 x half> %s, i32 0, i32 1, i32 0)
  store <3 x half> %w, <3 x half> addrspace(1)* %q
  ret void
}

; A store takes the address of three words that a message gave in four as the four words themselves: their last is
; undefined to both, as it is for the first three halves of four. Lanes picked from a vector of four otherwise are
; widened by a shuffle.
; CHECK-LABEL: @store_at_address(
; CHECK: [[ADDRESS:%.*]] = call <4 x i32> @AttributeAddressF32x3(
; CHECK: call void @StoreConvertedAddress3(<4 x float> %value, <4 x i32> [[ADDRESS]])
; CHECK: [[PICKED:%.*]] = shufflevector <4 x i32> %words, <4 x i32> undef, <3 x i32> <i32 1, i32 2, i32 3>
; CHECK-NEXT: [[WIDENED:%.*]] = shufflevector <3 x i32> [[PICKED]], <3 x i32> undef, <4 x i32> <i32 0, i32 1, i32 2, i32 undef>
; CHECK-NEXT: call void @StoreConvertedAddress3(<4 x float> %value, <4 x i32> [[WIDENED]])
; CHECK: call void @StoreTile3(<4 x half> %halves,
define void @store_at_address(<4 x float> %value, <4 x i32> %words, <4 x half> %halves) {
  %address = call <3 x i32> @AttributeAddressF32(i32 0, i32 1, i32 2, i32 -1)
  call void @StoreConverted(<4 x float> %value, <3 x i32> %address)
  %picked = shufflevector <4 x i32> %words, <4 x i32> undef, <3 x i32> <i32 1, i32 2, i32 3>
  call void @StoreConverted(<4 x float> %value, <3 x i32> %picked)
  %first = shufflevector <4 x half> %halves, <4 x half> undef, <3 x i32> <i32 0, i32 1, i32 2>
  call void @StoreTile(<3 x half> %first, i32 0, i32 1, i32 0)
  ret void
}

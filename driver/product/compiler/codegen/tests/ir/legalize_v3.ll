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

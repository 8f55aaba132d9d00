; RUN: QuorGlobalVarAlloc
; STAGE: compute

; Unused globals go, also one that only an unused one used, but the runtime's initialiser stays. The work group
; variables are laid out by alignment, the largest first, otherwise in module order.
; CHECK-NOT: global @unused
; CHECK-NOT: global @onlyUsedByUnused
; CHECK: global @__vesl_psv_const_init
; CHECK-NEXT: global @x at 16
; CHECK-NEXT: global @y at 0
; CHECK-NEXT: global @z at 20
; CHECK-NEXT: work group memory 24

@onlyUsedByUnused = global i32 0
@unused = global i32* @onlyUsedByUnused
@__vesl_psv_const_init = global i32 0
@x = addrspace(3) global i32 undef, align 4
@y = addrspace(3) global <4 x float> undef, align 16
@z = addrspace(3) global i32 undef, align 4

define void @main(i32 %i) {
  store i32 %i, i32 addrspace(3)* @x
  store <4 x float> zeroinitializer, <4 x float> addrspace(3)* @y
  store i32 %i, i32 addrspace(3)* @z
  ret void
}

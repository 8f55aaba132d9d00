; RUN: tbaa scoped-noalias-aa QuorMemDeps gvn

; A read of the tile survives stores to memory and to another target, but not one to its own.
; CHECK-LABEL: @main(
; CHECK: %kept = fadd float %a, %a
; CHECK: %c = call float @LoadTile
define float @main(float addrspace(1)* %p) {
  %a = call float @LoadTile(i32 u0xFF000100, i32 1, i32 0)
  store float %a, float addrspace(1)* %p
  call void @StoreTile(float %a, i32 u0xFF000200, i32 1, i32 0)
  %b = call float @LoadTile(i32 u0xFF000100, i32 1, i32 0)
  %kept = fadd float %a, %b
  call void @StoreTile(float %kept, i32 u0xFF000100, i32 1, i32 0)
  %c = call float @LoadTile(i32 u0xFF000100, i32 1, i32 0)
  ret float %c
}

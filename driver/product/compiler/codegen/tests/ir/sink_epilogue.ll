; RUN: quor-sink-epilogue
; STAGE: vertex

; CHECK-LABEL: @main(
; CHECK: store float
; CHECK-NEXT: @StorePosition(<4 x float> %p,
; CHECK-NEXT: br label %end
; CHECK: end:
; CHECK-NEXT: store float
; CHECK-NEXT: @StorePositionDirect(<4 x float> %p,
; CHECK-NEXT: ret void
define void @main(<4 x float> %p, float* %out, i32 %position) {
  call void @StorePosition(<4 x float> %p, i8 addrspace(1)* null, i32 %position)
  store float 1.0, float* %out
  br label %end
end:
  call void @StorePositionDirect(<4 x float> %p, i32 %position)
  store float 2.0, float* %out
  ret void
}

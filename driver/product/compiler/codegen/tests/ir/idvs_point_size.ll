; RUN: QuorIDVSVariants
; STAGE: vertex
; VARIANTS: 256$1
; SYMBOL: gl_PointSize 105 4 65

; CHECK: define void @main(
; CHECK-NOT: define
define void @main(float %size) {
  %index = call i32 @AttributeIndexOf(metadata !"gl_PointSize")
  %place = call <3 x i32> @AttributeAddressF32(i32 %index, i32 0, i32 0, i32 -1)
  call void @StoreConverted(float %size, <3 x i32> %place)
  ret void
}

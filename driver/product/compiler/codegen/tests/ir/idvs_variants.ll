; RUN: QuorIDVSVariants adce
; STAGE: vertex
; VARIANTS: 0$256$1
; SYMBOL: gl_Position 105 16 64
; SYMBOL: colour 105 16 0

; CHECK-LABEL: @main(
; CHECK: fmul float %x, 3.0
; CHECK: @StorePosition(
; CHECK: @StoreConverted(

; CHECK-LABEL: @__position_shader(
; CHECK-NOT: fmul
; CHECK: store float %x, float addrspace(1)*
; CHECK: @StorePositionDirect(<4 x float> %p,
; CHECK-NOT: @StoreConverted
; CHECK: variant 256

; CHECK-LABEL: @__attribute_shader(
; CHECK-NOT: addrspace
; CHECK: store float %x, float* %local
; CHECK: fmul float %read, 2.0
; CHECK-NOT: @StorePosition
; CHECK: @StoreConverted(
; CHECK: variant 1
define void @main(<4 x float> %p, float %x, i64 %address) {
  %local = alloca float
  store float %x, float* %local
  %memory = inttoptr i64 %address to float addrspace(1)*
  store float %x, float addrspace(1)* %memory
  %read = load float, float* %local
  %twice = fmul float %read, 2.0
  %thrice = fmul float %x, 3.0
  %chosen = call float @SelectIfAnyVariant(float %twice, float %thrice, i32 1)
  %position = call i32 @AttributeIndexOf(metadata !"gl_Position")
  call void @StorePosition(<4 x float> %p, i8 addrspace(1)* null, i32 %position)
  %index = call i32 @AttributeIndexOf(metadata !"colour")
  %place = call <3 x i32> @AttributeAddressF32(i32 %index, i32 0, i32 0, i32 -1)
  call void @StoreConverted(float %chosen, <3 x i32> %place)
  ret void
}

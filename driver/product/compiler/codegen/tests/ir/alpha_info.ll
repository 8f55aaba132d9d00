; RUN: QuorAlphaInfo
; SYMBOL: u 100 16
; SYMBOL: s 106 4

; Target 2 is written with two different alphas.
; CHECK: alpha 0 is 2
; CHECK-NEXT: alpha 1 is 5
; CHECK-NEXT: alpha 3 is 1
define void @main(<4 x float> %c) {
  %opaque = insertelement <4 x float> %c, float 1.0, i32 3
  %block = call i32 @UniformBlockOf(metadata !"u")
  %offset = call i32 @UniformOffsetOf(metadata !"u", i32 16)
  %u = call <4 x float> @LoadUniformSymbol(i32 %block, i32 %offset, i32 -1, metadata !"u")
  %s = call i32 @CombinedIndexOf(metadata !"s")
  %texel = call <4 x float> @TextureImplicitLod(float 0.0, float 0.0, i64 u0x4787000, i32 %s, i32 %s)
  %tinted = fmul <4 x float> %u, %texel
  call void @Blend(<4 x float> %opaque, i32 0, i32 1)
  call void @Blend(<4 x float> %tinted, i32 1, i32 1)
  call void @Blend(<4 x float> zeroinitializer, i32 2, i32 1)
  call void @Blend(<4 x float> %opaque, i32 2, i32 1)
  call void @Blend(<4 x float> zeroinitializer, i32 3, i32 1)
  ret void
}

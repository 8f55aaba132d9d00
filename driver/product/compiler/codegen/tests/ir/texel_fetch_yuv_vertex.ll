; RUN: VestrelTexelFetchYUV
; OPTIONS: texelFetchYuvEnabled
; STAGE: vertex
; SYMBOL: image 106 0 0 external at 0
; SYMBOL: gl_quor_TextureSizesFragment 100 16 0
; SYMBOL: gl_quor_TextureSizesVertex 100 16 0

; Without sampler symbols the extra samplers start at unit 1. A vertex shader reads the sizes of its own stage, through
; the resource table.
; CHECK-LABEL: define void @main(
; CHECK-NEXT: call i32 @UniformBlockOf{{.*}}(metadata ![[SIZES:[0-9]+]])
; CHECK:      call i32 @UniformOffsetOf{{.*}}(metadata ![[SIZES]], i32 16)
; CHECK:      call <2 x i16> @LoadUniformSymbol{{.*}}, i32 -1, metadata ![[SIZES]])
; CHECK:      %yuv = call <4 x float> {{.*}} @Texture(float %{{.*}}, float %{{.*}}, i64 71857168, i32 1, i32 0, i32 %lod)
define void @main(i32 %x, i32 %y, i32 %lod) {
  %own = call i32 @UniformBlockOf(metadata !"gl_quor_TextureSizesVertex")
  %yuv = call <4 x float> @Texture(i32 %x, i32 %y, i64 u0x4186410, i32 0, i32 0, i32 %lod)
  ret void
}

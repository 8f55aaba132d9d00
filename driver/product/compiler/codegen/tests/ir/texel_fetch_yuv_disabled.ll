; RUN: VestrelTexelFetchYUV
; STAGE: fragment
; SYMBOL: image 107 0 0 external at 0
; SYMBOL: gl_quor_TextureSizesFragment 100 16 0

; Without the option, a fetch on a YUV unit stays a fetch.
; CHECK-LABEL: define void @main(
; CHECK-NEXT: %yuv = call <4 x float> {{.*}} @Texture(i32 %x, i32 %y, i64 68707344, i32 0, i32 0, i32 %lod)
; CHECK-NEXT: ret void
; CHECK: variant {{[0-9]+}}, flags 0
define void @main(i32 %x, i32 %y, i32 %lod) {
  %yuv = call <4 x float> @Texture(i32 %x, i32 %y, i64 u0x4186410, i32 0, i32 0, i32 %lod)
  ret void
}

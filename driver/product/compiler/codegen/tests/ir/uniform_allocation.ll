; RUN: QuorUniformAllocation dce
; SYMBOL: small 100 4
; SYMBOL: array 100 1024
; SYMBOL: spare 100 64

; A constant place is served from the FAU, a computed one from the buffer. A buffer whose loads serve nothing is not
; read.
; CHECK-LABEL: @main(
; CHECK: @LoadUniform(i32 0,
; CHECK-DAG: @ReadFauLow(i32 0)
; CHECK-DAG: @ReadFauHigh(i32 0)
; CHECK: symbol small at 1088, 4 bytes in FAU at 0{{$}}
; CHECK: symbol array at 0, 4 bytes in FAU at 4, read from memory
; CHECK: symbol spare at 1024{{$}}
define float @main(i32 %index) {
  %b0 = call i32 @UniformBlockOf(metadata !"small")
  %o0 = call i32 @UniformOffsetOf(metadata !"small", i32 4)
  %a = call float @LoadUniformSymbol(i32 %b0, i32 %o0, i32 -1, metadata !"small")
  %b1 = call i32 @UniformBlockOf(metadata !"array")
  %o1 = call i32 @UniformOffsetOf(metadata !"array", i32 1024)
  %fixed = add i32 %o1, 1000
  %b = call float @LoadUniformSymbol(i32 %b1, i32 %fixed, i32 -1, metadata !"array")
  %computed = add i32 %o1, %index
  %c = call float @LoadUniformSymbol(i32 %b1, i32 %computed, i32 -1, metadata !"array")
  %ab = fadd float %a, %b
  %abc = fadd float %ab, %c
  %b2 = call i32 @UniformBlockOf(metadata !"spare")
  %o2 = call i32 @UniformOffsetOf(metadata !"spare", i32 64)
  %anywhere = add i32 %o2, %index
  %d = call float @LoadUniformSymbol(i32 %b2, i32 %anywhere, i32 -1, metadata !"spare")
  %unused = fadd float %d, 1.0
  ret float %abc
}

; RUN: VestrelPreISel

; A pilot shader's result of 12 bytes has no register type: it is stored as bytes, in pieces of 8 and 4, each at its
; own offset. Results of a register type stay as they are.
; CHECK-LABEL: @twelve_bytes(
; CHECK: [[BYTES:%.*]] = bitcast <6 x i16> %value to <12 x i8>
; CHECK-NEXT: [[LOW:%.*]] = shufflevector <12 x i8> [[BYTES]], <12 x i8> poison, <8 x i32> <i32 0, i32 1, i32 2, i32 3, i32 4, i32 5, i32 6, i32 7>
; CHECK-NEXT: call void @StorePilotOutput(i32 16, <8 x i8> [[LOW]], i64 %base)
; CHECK-NEXT: [[HIGH:%.*]] = shufflevector <12 x i8> [[BYTES]], <12 x i8> poison, <4 x i32> <i32 8, i32 9, i32 10, i32 11>
; CHECK-NEXT: call void @StorePilotOutput(i32 24, <4 x i8> [[HIGH]], i64 %base)
; CHECK-NEXT: call void @StorePilotOutput(i32 32, <4 x float> %whole, i64 %base)
; CHECK-NEXT: ret void
define void @twelve_bytes(<6 x i16> %value, <4 x float> %whole, i64 %base) {
  call void @StorePilotOutput(i32 16, <6 x i16> %value, i64 %base)
  call void @StorePilotOutput(i32 32, <4 x float> %whole, i64 %base)
  ret void
}

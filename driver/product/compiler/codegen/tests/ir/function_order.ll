; RUN: QuorFunctionOrder
; PILOT: first second

; The pilots go last, each order kept.
; CHECK: define void @main(
; CHECK: define void @plain(
; CHECK: define void @first(
; CHECK: define void @second(
define void @first() {
  ret void
}

define void @main() {
  ret void
}

define void @second() {
  ret void
}

define void @plain() {
  ret void
}

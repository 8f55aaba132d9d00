; RUN: QuorIndexAllocation
; STAGE: vertex
; SYMBOL: unused 104 16 0 index 3
; SYMBOL: preset 104 16 0 index 5
; SYMBOL: position 104 16 0
; SYMBOL: fresh 104 16 0
; SYMBOL: second 104 16 0

; A resource that no code asks for loses the index it had. One that has an index keeps it, the position store's index
; is built in, and the rest fill the gaps from the lowest up.
; CHECK-LABEL: @main(
; CHECK-NEXT: @StorePosition(<4 x float> %p, i8 addrspace(1)* null, i32 1)
; CHECK-NEXT: ret i32 8
; CHECK: symbol unused at -1
; CHECK-NEXT: symbol preset at 5
; CHECK-NEXT: symbol position at 0
; CHECK-NEXT: symbol fresh at 1
; CHECK-NEXT: symbol second at 2
define i32 @main(<4 x float> %p) {
  %position = call i32 @AttributeIndexOf(metadata !"position")
  %next = add i32 %position, 1
  call void @StorePosition(<4 x float> %p, i8 addrspace(1)* null, i32 %next)
  %a = call i32 @AttributeIndexOf(metadata !"preset")
  %b = call i32 @AttributeIndexOf(metadata !"fresh")
  %c = call i32 @AttributeIndexOf(metadata !"second")
  %sum = add i32 %a, %b
  %total = add i32 %sum, %c
  ret i32 %total
}

; RUN: quor-expand-lib-calls

; Every call becomes a loop, also one of constant length; the element-wise atomic form stays.
; CHECK-LABEL: @calls(
; CHECK-NOT: call void @llvm.mem{{set|cpy|move}}.p
; CHECK: call void @llvm.memcpy.element.unordered.atomic
; CHECK-NOT: call void @llvm.mem{{set|cpy|move}}.p
; CHECK: ret void
define void @calls(i8* %to, i8* %from, i32 %size) {
  call void @llvm.memcpy.p0i8.p0i8.i32(i8* %to, i8* %from, i32 %size, i1 false)
  call void @llvm.memcpy.p0i8.p0i8.i32(i8* %to, i8* %from, i32 16, i1 false)
  call void @llvm.memmove.p0i8.p0i8.i32(i8* %to, i8* %from, i32 %size, i1 false)
  call void @llvm.memset.p0i8.i32(i8* %to, i8 7, i32 %size, i1 false)
  call void @llvm.memcpy.element.unordered.atomic.p0i8.p0i8.i32(i8* align 4 %to, i8* align 4 %from, i32 8, i32 4)
  ret void
}

; The copy moves byte by byte, from the source to the destination.
; CHECK-LABEL: @copy(
; CHECK: [[BYTE:%.*]] = load i8, i8* {{.*}}
; CHECK: store i8 [[BYTE]], i8* {{.*}}
; CHECK: br i1
define void @copy(i8* %to, i8* %from, i32 %size) {
  call void @llvm.memcpy.p0i8.p0i8.i32(i8* %to, i8* %from, i32 %size, i1 false)
  ret void
}

declare void @llvm.memcpy.p0i8.p0i8.i32(i8*, i8*, i32, i1)
declare void @llvm.memmove.p0i8.p0i8.i32(i8*, i8*, i32, i1)
declare void @llvm.memset.p0i8.i32(i8*, i8, i32, i1)
declare void @llvm.memcpy.element.unordered.atomic.p0i8.p0i8.i32(i8*, i8*, i32, i32)

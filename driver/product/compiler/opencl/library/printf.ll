; printf is variadic, which OpenCL C cannot define: this entry starts its arguments and hands two copies of them to
; the formatter in printf.cl, which takes them one by one through printf_arguments.ll. It stays a call, so that the
; GPU runs it one lane after another.

; What va_start fills: the address above the arguments, then the distance to the next one.
%argument_list = type { i8*, i16 }

define i32 @_Z6printfPU3AS2Kcz(i8 addrspace(2)* %format, ...) #0 {
  %measured = alloca %argument_list, align 8
  %written = alloca %argument_list, align 8
  %measured_list = bitcast %argument_list* %measured to i8*
  %written_list = bitcast %argument_list* %written to i8*
  call void @llvm.va_start(i8* %measured_list)
  call void @llvm.va_copy(i8* %written_list, i8* %measured_list)
  %result = call i32 @__vesl_printf(i8 addrspace(2)* %format, i8* %measured_list, i8* %written_list)
  call void @llvm.va_end(i8* %written_list)
  call void @llvm.va_end(i8* %measured_list)
  ret i32 %result
}

declare i32 @__vesl_printf(i8 addrspace(2)*, i8*, i8*)
declare void @llvm.va_start(i8*)
declare void @llvm.va_copy(i8*, i8*)
declare void @llvm.va_end(i8*)

attributes #0 = { noinline nounwind }

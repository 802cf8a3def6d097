Sub f(ByRef n)
  Try
    n = n + 1
    If n > 3 Then RaiseException("big")
  Finally
    emit(n)
  End Try
End Sub
Dim k = 0
While k < 10
  Try
    f(k)
  Catch
    emit(ExceptionMessage)
    Break
  End Try
Wend
emit(host_inc(k, 2.5) & k)

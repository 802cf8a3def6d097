Dim x As Double, i
x = 0
For i = 1 To 10
  x = x + 0.5
Next
emit(x)
emit(i)
Function fib(n)
  If n < 2 Then Return n
  Return fib(n - 1) + fib(n - 2)
End Function
emit(fib(20))
Dim s As String
For i = 1 To 5
  s = s & "ab"
Next
emit(s)
emit(1 / 3)
emit(2 > 1 And 3)
Sub swap(ByRef a, ByRef b)
  Dim t
  t = a : a = b : b = t
End Sub
Dim p = 1, q = 2
swap(p, q)
emit("" & p & "," & q)
Try
  x = 1 \ 0
Catch
  emit("caught: " & ExceptionMessage)
End Try
Select Case 15
  Case 1, 3: emit("odd")
  Case 10..20:
    emit("teen")
  Case Else:
    emit("else")
End Select
emit(Format("%d of %s %5.2f", [3, "x", 3.14159]))
emit(FormatFloat("0.000", 2.5))
emit(Round(2.5) & Round(3.5))
emit(Copy("hello", 2, 3))

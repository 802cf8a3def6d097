Dim a[3, 2]
a[1, 1] = "x"
For i = 0 To 2
  a[i, 0] = i * 2
Next
emit(a[1, 1] & a[2, 0])
SetLength(s, 3)
x = 0
Do
  x += 1
  If x Mod 2 = 0 Then Continue
Loop Until x > 5

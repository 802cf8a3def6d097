Dim x, s
x = 3.14159
s = "abc"

#wch
x
s
nothing
x	3.142

x = 1

#wch
ï»¿x
y

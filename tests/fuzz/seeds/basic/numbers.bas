m = -9223372036854775807 - 1
emit(Format("%d|%.3d|%x", [m, m, m]))
emit(FormatFloat("#,##0.00", 1e308))
emit(StrToInt("-9223372036854775808"))
emit(FormatFloat("0.00E+00", 5e-324))

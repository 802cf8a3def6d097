#pragma once
// TDelay: wait n milliseconds on the program's clock while pending window events are
// processed; 0 returns at once.

inline void TDelay(int ms);

#include "core/clock.h"

inline void TDelay(int ms) { app_clock().wait_ms(ms); }

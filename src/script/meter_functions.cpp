#include "script/meter_functions.h"

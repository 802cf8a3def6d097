#include "script/bus_functions.h"

#include "script/general_functions.h"

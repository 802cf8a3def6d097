#include "app/fm_px240.h"

void Tfm_px240::register_meter_script_functions(ScriptFunctionRegistry &) {}

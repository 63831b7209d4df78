#include "model/model.h"
void Mod_InitModels() {}

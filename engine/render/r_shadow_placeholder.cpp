// Placeholder for the light editor until it lands.
#include "render/r_shadow.h"
#include "render/r_worldlights.h"

void R_Shadow_Editor_Register() {}

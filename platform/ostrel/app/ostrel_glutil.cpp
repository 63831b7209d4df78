// Placeholder until its entries are written.
#include "ostrel/app/ostrel_app.h"

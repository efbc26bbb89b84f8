// Growable arrays of fixed-size elements.
#include "support/DynArray.h"

uint32_t DynArray_defaultMinCapacity = 1;

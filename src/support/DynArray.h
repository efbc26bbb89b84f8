// Growable arrays of fixed-size elements.
#ifndef ROTCOIL_SUPPORT_DYNARRAY_H
#define ROTCOIL_SUPPORT_DYNARRAY_H

#include <cstdint>

/// Default minimum capacity of new growable arrays, and the first room of the line array
/// of CsvTable_read. 1 at start; no operation changes it.
extern uint32_t DynArray_defaultMinCapacity;

#endif

// Growing a plain malloc block: the one growth path of the blocks that are not a DynArray
// (a line being read, a reader's buffer, a text buffer, a table of rows). It stands below
// every other part of support, so that any of them can grow through it.
#ifndef ROTCOIL_SUPPORT_GROWTH_H
#define ROTCOIL_SUPPORT_GROWTH_H

#include <cstddef>

/// Makes *block, of *room elements of elemSize bytes, hold at least need
/// elements, doubling from *room (from first when *room is 0) and taking need itself where
/// doubling would overflow. Returns 1 with *block and *room updated (the old block is no
/// longer valid); 0, with both unchanged, when the bytes overflow or memory runs out. A
/// block that already holds need elements is left as it is.
int Growth_block(void **block, size_t *room, size_t need, size_t elemSize, size_t first);

#endif

// Growing a plain malloc block by doubling.
#include "support/Growth.h"

#include <cstdint>
#include <cstdlib>

int Growth_block(void **block, size_t *room, size_t need, size_t elemSize, size_t first)
{
    if (need <= *room)
        return 1;
    if (elemSize == 0 || need > SIZE_MAX / elemSize)
        return 0;
    size_t grown = *room ? *room : (first > 0 ? first : 1);
    // From room 4096 and need 10000 the steps are 8192, then 16384. Where one more doubling would
    // overflow the byte count, need itself is taken, which the check above has proved to fit.
    while (grown < need)
        grown = grown <= SIZE_MAX / elemSize / 2 ? grown * 2 : need;
    void *moved = realloc(*block, grown * elemSize);
    if (!moved)
        return 0;
    *block = moved;
    *room = grown;
    return 1;
}

/*
 * Caps the C library's malloc at two heap arenas for the process.
 */
#include "base/HeapUse.h"

#include <malloc.h>

namespace HeapUse {

void limitArenas()
{
    mallopt(M_ARENA_MAX, 2);
}

} // namespace HeapUse

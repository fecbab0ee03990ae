#include "quillmere/platform/memory.h"

#include <malloc.h>

namespace quillmere::platform {

// Enough for a week's answer and the records behind it; at most this much
// stays unused per heap.
constexpr int HEAP_HEADROOM = 1 << 20;

void keep_heap_headroom() { mallopt(M_TOP_PAD, HEAP_HEADROOM); }

void release_free_memory() { malloc_trim(0); }

}  // namespace quillmere::platform

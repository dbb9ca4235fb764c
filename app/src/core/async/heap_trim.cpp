#include "core/async/heap_trim.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelvora::app {

void returnFreedHeap() {
    // Under the sanitizers glibc's allocator is not the one in use and was never set up: trimming
    // it there reads its unset arenas.
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    malloc_trim(0);
#endif
}

}  // namespace kelvora::app

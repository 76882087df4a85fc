#include <malloc.h>

#include "desktop/app/startup.h"

int main() {
  // A fixed threshold keeps every block of 1 MiB or more (a big paste, an image) in its own mapping,
  // handed back to the system when freed. The default threshold grows to the largest block freed so
  // far, after which such blocks come from the heap and the process keeps their memory.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  desktop::run();
}

#pragma once

namespace quillmere::platform {

// Asks the allocator to keep some free memory at the top of each heap
// instead of handing it back to the system on every free: a server that
// builds and frees answers of a few hundred kilobytes on each request would
// otherwise shrink and regrow its heap (and fault the pages in again) each
// time. Safe to call more than once.
void keep_heap_headroom();

// Hands the allocator's free pages back to the system. glibc keeps what a
// thread freed in that thread's arena, and the server answers on many
// threads: without this, every thread that once built a large answer (or read
// a large listing) holds that much memory for good.
void release_free_memory();

}  // namespace quillmere::platform

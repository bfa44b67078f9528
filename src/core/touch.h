// Bringing memory near before it is needed.
#pragma once

// Reads one byte for its side effect of bringing its cache line near: a
// prefetch hint is dropped on a translation miss, which random reads of a
// large index nearly always meet, and a read is not.
inline void touch(const void* p) { (void)*static_cast<const volatile unsigned char*>(p); }

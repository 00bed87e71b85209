#pragma once

// The compiler-specific spellings the library needs, in one place. g++ and clang (on Linux and
// mingw) get the hints the fast paths were tuned with; any other compiler builds the same code
// without them, which changes speed, never results.

#if defined(__GNUC__) || defined(__clang__)
#define QUARVEL_GNU 1
#endif

#define QUARVEL_PRAGMA(text) _Pragma(#text)

#if QUARVEL_GNU
// Inlined even where the compiler's own heuristics would emit a call.
#define QUARVEL_ALWAYS_INLINE [[gnu::always_inline]] inline
// A function compiled for instruction set extensions beyond the build's baseline, called only
// after the processor has been checked for them.
#define QUARVEL_TARGET(extensions) [[gnu::target(extensions)]]
// Unroll the next loop n times.
#define QUARVEL_UNROLL(n) QUARVEL_PRAGMA(GCC unroll n)
#elif defined(_MSC_VER)
#define QUARVEL_ALWAYS_INLINE __forceinline
#define QUARVEL_TARGET(extensions)
#define QUARVEL_UNROLL(n)
#else
#define QUARVEL_ALWAYS_INLINE inline
#define QUARVEL_TARGET(extensions)
#define QUARVEL_UNROLL(n)
#endif

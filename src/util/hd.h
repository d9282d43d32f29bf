// Qualifier for code that both the host compiler and nvcc's device pass build,
// and the atomics whose spelling differs between the two.
#pragma once

#include <stdint.h>

#ifdef __CUDACC__
#define MCIS_HD __host__ __device__ __forceinline__
#define MCIS_HD_INLINE MCIS_HD
#else
#define MCIS_HD inline
// For a step of the search loop that the host compiler would otherwise
// leave as a call (a template instantiated for several widths).
#define MCIS_HD_INLINE inline __attribute__((always_inline))
#endif

typedef unsigned char uchar;

// Vertex ids, counts and levels of the search are of one unsigned type per
// run: bytes up to 254 vertices (the layout that small graphs always had),
// 16-bit words beyond. The type's largest value means "no vertex".
template <class Id>
MCIS_HD Id no_vertex()
{
    return static_cast<Id>(~static_cast<Id>(0));
}

// Largest vertex count a search over ids of type Id takes.
template <class Id>
MCIS_HD unsigned id_vertex_limit()
{
    return static_cast<unsigned>(no_vertex<Id>()) - 1u;
}

// A word shared by many threads: relaxed (volatile on the device) loads may
// see a stale value, which only prunes less.
MCIS_HD unsigned shared_word_read(const unsigned* word)
{
#ifdef __CUDA_ARCH__
    return *static_cast<const volatile unsigned*>(word);
#else
    return __atomic_load_n(word, __ATOMIC_RELAXED);
#endif
}

MCIS_HD void shared_word_store(unsigned* word, unsigned value)
{
#ifdef __CUDA_ARCH__
    *static_cast<volatile unsigned*>(word) = value;
#else
    __atomic_store_n(word, value, __ATOMIC_RELEASE);
#endif
}

MCIS_HD void shared_word_max(unsigned* word, unsigned value)
{
#ifdef __CUDA_ARCH__
    atomicMax(word, value);
#else
    unsigned seen = __atomic_load_n(word, __ATOMIC_RELAXED);
    while (seen < value && !__atomic_compare_exchange_n(word, &seen, value, true, __ATOMIC_RELEASE, __ATOMIC_RELAXED)) {
    }
#endif
}

// A spin lock for rare events (publishing an improvement). On the GPU it needs
// independent thread scheduling (compute capability 7.0 and later).
MCIS_HD void spin_lock(unsigned* word)
{
#ifdef __CUDA_ARCH__
    while (atomicCAS(word, 0u, 1u) != 0u) {
    }
    __threadfence();
#else
    unsigned expected = 0;
    while (!__atomic_compare_exchange_n(word, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        expected = 0;
#endif
}

MCIS_HD void spin_unlock(unsigned* word)
{
#ifdef __CUDA_ARCH__
    __threadfence();
    atomicExch(word, 0u);
#else
    __atomic_store_n(word, 0u, __ATOMIC_RELEASE);
#endif
}

// Orders the writes of a published mapping before the size that announces it.
MCIS_HD void publish_fence()
{
#ifdef __CUDA_ARCH__
    __threadfence_system();
#else
    __atomic_thread_fence(__ATOMIC_RELEASE);
#endif
}

// Qualifier for code that both the host compiler and nvcc's device pass build.
#pragma once

#ifdef __CUDACC__
#define MCIS_HD __host__ __device__ __forceinline__
#else
#define MCIS_HD inline
#endif

typedef unsigned char uchar;

// Largest vertex count of a graph; the search matrices are this wide.
#define MAX_GRAPH_SIZE 64
#define NO_VERTEX 255

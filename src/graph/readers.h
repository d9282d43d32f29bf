// Readers of the two graph file formats: LAD text and binary 16-bit words.
#pragma once

#include <cstdio>

#include "graph/graph.h"
#include "search/hd.h" // MAX_GRAPH_SIZE: the largest vertex count a run accepts

// Prints msg and a line break on standard output and ends with status 1.
[[noreturn]] void fail(const char* msg);
// The same with a printf-style message.
[[noreturn]] void failf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The binary reader prints its count line and marker unless this is cleared
// (machine-readable output wants nothing but its own text on standard output).
extern bool print_binary_header;

void readGraph(const char* path, graph_s* g, char format);
void readLadGraph(const char* path, graph_s* g);
void readBinaryGraph(const char* path, graph_s* g);
unsigned read_word(FILE* f);

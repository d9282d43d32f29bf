#include "graph/readers.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>

bool print_binary_header = true;

void fail(const char* msg)
{
    puts(msg);
    exit(1);
}

void failf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    putchar('\n');
    exit(1);
}

void readGraph(const char* path, graph_s* g, char format)
{
    if (format == 'L')
        readLadGraph(path, g);
    else if (format == 'B')
        readBinaryGraph(path, g);
    else
        fail("Unknown graph format\n");
}

// Reads one signed decimal number the way "%d" does (leading white space, an
// optional sign, then digits up to the first non-digit), but never overflows:
// magnitudes beyond 10^15 are held at that value, which every range check refuses.
static const long long number_cap = 1000000000000000LL;

static bool scan_number(FILE* f, long long* out)
{
    int c;
    do
        c = getc(f);
    while (c != EOF && isspace(c));
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = getc(f);
    }
    if (c == EOF || !isdigit(c)) {
        if (c != EOF)
            ungetc(c, f);
        return false;
    }
    long long value = 0;
    while (c != EOF && isdigit(c)) {
        value = value < number_cap ? value * 10 + (c - '0') : number_cap;
        c = getc(f);
    }
    if (c != EOF)
        ungetc(c, f);
    *out = negative ? -value : value;
    return true;
}

static void check_vertex_count(const char* path, long long n)
{
    if (n < 0)
        failf("%s: negative number of vertices (%lld).", path, n);
    if (n >= number_cap)
        failf("%s: the vertex count is too large; at most %d vertices are supported.", path, MAX_GRAPH_SIZE);
    if (n > MAX_GRAPH_SIZE)
        failf("%s: graph has %lld vertices; at most %d are supported.", path, n, MAX_GRAPH_SIZE);
}

static void check_neighbour(const char* path, long long n, long long v, long long w)
{
    if (w < 0 || w >= n)
        failf("%s: vertex %lld lists neighbour %lld, but vertex ids run from 0 to %lld.", path, v, w, n - 1);
}

void readLadGraph(const char* path, graph_s* g)
{
    FILE* f = path ? fopen(path, "r") : nullptr;
    if (!f) {
        free_graph(g);
        fail("Cannot open file");
    }
    long long n;
    if (!scan_number(f, &n))
        fail("Number of vertices not read correctly.\n");
    check_vertex_count(path, n);
    allocate_graph_arrays(g, static_cast<uchar>(n));
    for (long long i = 0; i < n; i++) {
        long long d;
        if (!scan_number(f, &d))
            fail("Number of edges not read correctly.\n");
        // A negative count lists no neighbours.
        for (long long k = 0; k < d; k++) {
            long long w;
            if (!scan_number(f, &w))
                fail("An edge was not read correctly.\n");
            check_neighbour(path, n, i, w);
            add_edge(g, static_cast<int>(i), static_cast<int>(w));
        }
    }
    g->degree = calculate_degrees(g);
    fclose(f);
}

unsigned read_word(FILE* f)
{
    int lo = getc(f);
    int hi = lo == EOF ? EOF : getc(f);
    if (hi == EOF)
        fail("Error reading file.\n");
    return static_cast<unsigned>(lo) | (static_cast<unsigned>(hi) << 8);
}

void readBinaryGraph(const char* path, graph_s* g)
{
    FILE* f = path ? fopen(path, "rb") : nullptr;
    if (!f)
        fail("Cannot open file");
    unsigned n = read_word(f);
    check_vertex_count(path, n);
    allocate_graph_arrays(g, static_cast<uchar>(n));
    if (print_binary_header) {
        printf("%u vertices\n", n);
        printf("tavro2");
    }
    for (unsigned i = 0; i < n; i++)
        read_word(f); // vertex attribute, not used
    for (unsigned i = 0; i < n; i++) {
        unsigned edges = read_word(f);
        for (unsigned k = 0; k < edges; k++) {
            unsigned target = read_word(f);
            read_word(f); // edge attribute, not used
            check_neighbour(path, n, i, target);
            add_edge(g, static_cast<int>(i), static_cast<int>(target));
        }
    }
    g->degree = calculate_degrees(g);
    fclose(f);
}

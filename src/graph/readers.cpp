// Readers of the two graph file formats: LAD text and binary 16-bit words.
// They return the graph or the message of the first problem found.
#include <cctype>
#include <cstdio>
#include <memory>
#include <new>

#include "mcis/mcis.h"

namespace mcis {
namespace {

struct file_closer {
    void operator()(FILE* f) const { fclose(f); }
};
typedef std::unique_ptr<FILE, file_closer> file_ptr;

// A failure: the message as it is shown, then a line break.
struct read_failure {
    std::string text;
};

[[noreturn]] void fail(const std::string& text)
{
    throw read_failure{text + "\n"};
}

// Reads one signed decimal number the way "%d" does (leading white space, an
// optional sign, then digits up to the first non-digit), but never overflows:
// magnitudes beyond 10^15 are held at that value, which every range check refuses.
const long long number_cap = 1000000000000000LL;

bool scan_number(FILE* f, long long* out)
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

void check_vertex_count(const std::string& path, long long n)
{
    if (n < 0)
        fail(path + ": negative number of vertices (" + std::to_string(n) + ").");
    if (n >= number_cap)
        fail(path + ": the vertex count is too large; at most 64 vertices are supported.");
    if (n > max_vertices)
        fail(path + ": graph has " + std::to_string(n) + " vertices; at most 64 are supported.");
}

void add_listed_edge(const std::string& path, graph& g, long long v, long long w)
{
    if (w < 0 || w >= g.n)
        fail(path + ": vertex " + std::to_string(v) + " lists neighbour " + std::to_string(w)
             + ", but vertex ids run from 0 to " + std::to_string(g.n - 1) + ".");
    g.add_edge(static_cast<int>(v), static_cast<int>(w));
}

graph read_lad(const std::string& path, FILE* f)
{
    long long n;
    if (!scan_number(f, &n))
        fail("Number of vertices not read correctly.\n");
    check_vertex_count(path, n);
    graph g(static_cast<int>(n));
    for (long long i = 0; i < n; i++) {
        long long d;
        if (!scan_number(f, &d))
            fail("Number of edges not read correctly.\n");
        // A negative count lists no neighbours.
        for (long long k = 0; k < d; k++) {
            long long w;
            if (!scan_number(f, &w))
                fail("An edge was not read correctly.\n");
            add_listed_edge(path, g, i, w);
        }
    }
    return g;
}

unsigned read_word(FILE* f)
{
    int lo = getc(f);
    int hi = lo == EOF ? EOF : getc(f);
    if (hi == EOF)
        fail("Error reading file.\n");
    return static_cast<unsigned>(lo) | (static_cast<unsigned>(hi) << 8);
}

graph read_binary(const std::string& path, FILE* f, std::string& header)
{
    const unsigned n = read_word(f);
    check_vertex_count(path, n);
    graph g(static_cast<int>(n));
    header = std::to_string(n) + " vertices\ntavro2";
    for (unsigned i = 0; i < n; i++)
        read_word(f); // vertex attribute, not used
    for (unsigned i = 0; i < n; i++) {
        const unsigned edges = read_word(f);
        for (unsigned k = 0; k < edges; k++) {
            const unsigned target = read_word(f);
            read_word(f); // edge attribute, not used
            add_listed_edge(path, g, i, target);
        }
    }
    return g;
}

read_result read_from(FILE* f, const std::string& path, file_format format)
{
    read_result r;
    try {
        r.value = format == file_format::lad ? read_lad(path, f) : read_binary(path, f, r.header);
        r.ok = true;
    } catch (const read_failure& e) {
        r.message = e.text;
    }
    return r;
}

} // namespace

read_result read_graph_file(const std::string& path, file_format format)
{
    file_ptr f(fopen(path.c_str(), format == file_format::lad ? "r" : "rb"));
    if (!f) {
        read_result r;
        r.message = "Cannot open file\n";
        return r;
    }
    return read_from(f.get(), path, format);
}

read_result read_graph_bytes(const std::string& bytes, file_format format, const std::string& name)
{
    // An empty stream cannot be opened on an empty buffer: read a stand-in
    // that ends at once, as the empty file does.
    static const char nothing = 0;
    file_ptr f(bytes.empty() ? fmemopen(const_cast<char*>(&nothing), 1, "r")
                             : fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r"));
    if (!f)
        throw std::bad_alloc();
    if (bytes.empty())
        getc(f.get());
    return read_from(f.get(), name, format);
}

graph read_graph(const std::string& path, file_format format)
{
    read_result r = read_graph_file(path, format);
    if (!r.ok) {
        std::string m = r.message;
        while (!m.empty() && m.back() == '\n')
            m.pop_back();
        if (m == "Cannot open file")
            m = path + ": cannot open file";
        throw input_error(m);
    }
    return r.value;
}

} // namespace mcis

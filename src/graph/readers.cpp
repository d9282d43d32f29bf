// Readers of the two graph file formats: LAD text and binary 16-bit words.
// They return the graph or the message of the first problem found.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <sys/stat.h>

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

// The cancel flag of the read in progress on this thread (none: the read
// is never stopped), looked at every 64 Ki bytes and at every end of the
// input (a signal ends a blocked read early).
thread_local const std::atomic<bool>* read_cancel = nullptr;
thread_local const std::string* read_path = nullptr;
thread_local unsigned read_count = 0;

void check_read_cancel(bool at_end = false)
{
    if (read_cancel && (at_end || (++read_count & 0xFFFFu) == 0) && read_cancel->load(std::memory_order_relaxed))
        fail(*read_path + ": the read was stopped.");
}

// Installs the flag for one read.
struct read_cancel_scope {
    read_cancel_scope(const std::atomic<bool>* cancel, const std::string& path)
    {
        read_cancel = cancel;
        read_path = &path;
        read_count = 0;
    }
    ~read_cancel_scope()
    {
        read_cancel = nullptr;
        read_path = nullptr;
    }
};

// Text numbers with the line they stand on, for messages of the form
// "file: line N: what is wrong". A number is an optional sign and digits,
// ended by white space or the end of the file; magnitudes beyond 10^15 are
// held at that value, which every range check refuses.
const long long number_cap = 1000000000000000LL;

// A token as a message shows it: printable bytes as they are, others as
// \xNN, so that a binary file's bytes neither cut nor garble the line.
std::string printable(const std::string& token, bool& binary)
{
    std::string out;
    for (unsigned char c : token) {
        if (isprint(c)) {
            out += static_cast<char>(c);
            continue;
        }
        binary = true;
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", c);
        out += hex;
    }
    return out;
}

// The longest run of white space between two numbers, and the longest
// token, that a text reader takes: far beyond any file's, short of an
// endless stream's.
constexpr long long longest_blank = 1 << 20;
constexpr size_t longest_token = 64;

struct text_scanner {
    FILE* f;
    const std::string& path;
    long long line = 1;
    int last = EOF;

    int next()
    {
        const int c = getc(f);
        check_read_cancel(c == EOF);
        if (c == '\n')
            line++;
        if (c != EOF)
            last = c;
        return c;
    }
    void back(int c)
    {
        if (c == EOF)
            return;
        if (c == '\n')
            line--;
        ungetc(c, f);
    }
    // After number(), the line of the number just read (its separator is
    // pushed back).
    std::string where() const { return path + ": line " + std::to_string(line) + ": "; }

    // Reads the number that `what` names, or fails saying what is there instead.
    // A run of white space or a token longer than any number of the format
    // ends the read at once, so that an endless input (/dev/zero) is refused
    // rather than read for ever.
    long long number(const std::string& what)
    {
        int c;
        long long blank = 0;
        do {
            c = next();
            if (++blank > longest_blank)
                fail(where() + "more than " + std::to_string(longest_blank) + " bytes of white space where " + what
                     + " belongs.");
        } while (c != EOF && isspace(c));
        if (c == EOF) // on the last line, not past its line break
            fail(path + ": line " + std::to_string(line - (last == '\n' ? 1 : 0)) + ": the file ends where " + what
                 + " belongs.");
        const std::string at = where();
        // The token's first characters for the message; its value as it goes.
        std::string token;
        const bool negative = c == '-';
        bool whole = true, digits = false;
        long long value = 0;
        for (size_t k = 0; c != EOF && !isspace(c); c = next(), k++) {
            if (k == longest_token)
                break;
            if (token.size() < 24)
                token += static_cast<char>(c);
            if (k == 0 && (c == '+' || c == '-'))
                continue;
            if (!isdigit(c)) {
                whole = false;
                continue;
            }
            digits = true;
            value = value < number_cap ? value * 10 + (c - '0') : number_cap;
        }
        back(c);
        if (!whole || !digits) {
            bool binary = false;
            const std::string shown = printable(token, binary);
            fail(at + "'" + shown + "' where " + what + " belongs: not a whole number."
                 + (binary ? " The file looks binary: ARG binary files are read without -l or --format." : ""));
        }
        if (value >= number_cap)
            fail(at + what + " is beyond 10^15.");
        return negative ? -value : value;
    }

    // After the last vertex only white space may follow.
    void expect_end()
    {
        int c;
        do
            c = next();
        while (c != EOF && isspace(c));
        if (c != EOF) {
            const std::string at = where();
            bool binary = false;
            std::string bytes(1, static_cast<char>(c));
            for (int k = 0; k < 7 && (c = next()) != EOF; k++)
                bytes += static_cast<char>(c);
            for (unsigned char b : bytes)
                binary = binary || !(isprint(b) || isspace(b));
            bool unprintable = false;
            const std::string shown = printable(bytes, unprintable);
            fail(at
                 + (binary ? "bytes after the last vertex's list ('" + shown
                                 + "'): the file looks binary, and ARG binary files are read without -l or "
                                   "--format."
                           : std::string("text after the last vertex's list.")));
        }
    }
};

// `least_bytes` is what the file needs at the least for n vertices, checked
// against its size when that is known (size >= 0), so that a count beyond
// the file is refused before memory is taken for it.
void check_vertex_count(const std::string& path, long long n, long long size = -1, long long least_bytes = 0)
{
    if (n < 0)
        fail(path + ": negative number of vertices (" + std::to_string(n) + ").");
    if (n > graph_vertex_limit)
        fail(path + ": graph has " + (n >= number_cap ? std::string("more than 10^15") : std::to_string(n))
             + " vertices; at most " + std::to_string(graph_vertex_limit) + " are supported.");
    if (size >= 0 && least_bytes > size)
        fail(path + ": the file announces " + std::to_string(n) + " vertices but holds only " + std::to_string(size)
             + " bytes.");
}

// The graph being read. Its rows take n^2/4 bits (and its arc labels 4n^2
// bytes, once one is not 0), whatever the file holds: so arcs and labels
// wait in lists until the file has shown data worth as much memory, or has
// ended. A short or cut-off file that announces many vertices is refused
// before anything of that size is taken.
class graph_builder {
  public:
    graph_builder(long long n, const std::string& path) : n_(static_cast<int>(n)), path_(&path) {}
    int n() const { return n_; }

    void add_arc(int v, int w, uint32_t label)
    {
        if (built_) {
            add_to_graph(v, w, label);
            return;
        }
        arcs_.push_back({v, w, label});
        labelled_ = labelled_ || label != 0;
        if (static_cast<double>(arcs_.size()) * sizeof(listed_arc) >= full_bytes())
            build(false);
    }
    void set_vertex_label(int v, uint32_t label)
    {
        if (built_)
            g_.set_vertex_label(v, label);
        else if (label != 0)
            labels_.push_back({v, label});
    }
    graph finish()
    {
        build(true);
        g_.share_symmetric_arcs();
        return std::move(g_);
    }

  private:
    struct listed_arc {
        int v, w;
        uint32_t label;
    };
    double full_bytes() const
    {
        const double n = n_, rows = 2 * n * ((n + 63) / 64) * 8;
        return rows + (labelled_ ? 4 * n * n : 0);
    }
    // With the whole file listed (`whole`), a graph whose every arc has its
    // reverse takes its rows once (graph::arcs stays empty); one built
    // before the file ends keeps arc rows of its own until then.
    void build(bool whole)
    {
        if (built_)
            return;
        g_ = graph(n_);
        built_ = true;
        for (auto [v, label] : labels_)
            g_.set_vertex_label(v, label);
        if (!whole) {
            g_.keep_arcs_apart();
            for (const listed_arc& a : arcs_)
                add_to_graph(a.v, a.w, a.label);
        } else {
            add_listed_arcs();
        }
        labels_ = {};
        arcs_ = {};
    }

    // The listed arcs, each once: an edge for an arc and its reverse.
    void add_listed_arcs()
    {
        const auto by_ends = [](const listed_arc& a, const listed_arc& b) {
            return a.v != b.v ? a.v < b.v : a.w < b.w;
        };
        std::stable_sort(arcs_.begin(), arcs_.end(), by_ends);
        std::vector<listed_arc> once;
        for (const listed_arc& a : arcs_) {
            if (!once.empty() && once.back().v == a.v && once.back().w == a.w) {
                if (once.back().label != a.label)
                    fail_listed_twice(a.v, a.w, once.back().label, a.label);
                continue;
            }
            once.push_back(a);
        }
        const auto listed = [&](int v, int w) {
            return std::binary_search(once.begin(), once.end(), listed_arc{v, w, 0}, by_ends);
        };
        bool symmetric = true;
        for (const listed_arc& a : once)
            symmetric = symmetric && (a.v == a.w || listed(a.w, a.v));
        if (!symmetric) {
            for (const listed_arc& a : once)
                g_.add_arc(a.v, a.w, a.label);
            return;
        }
        // Each edge with its first arc's label, then the second arc's label.
        for (const listed_arc& a : once)
            if (a.v <= a.w)
                g_.add_edge(a.v, a.w, a.label);
        for (const listed_arc& a : once)
            if (a.v > a.w)
                g_.add_arc(a.v, a.w, a.label);
    }

    void fail_listed_twice(int v, int w, uint32_t first, uint32_t second)
    {
        fail(*path_ + ": vertex " + std::to_string(v) + " lists neighbour " + std::to_string(w)
             + " twice, with the labels " + std::to_string(first) + " and " + std::to_string(second) + ".");
    }

    // An arc listed twice keeps its label only when both listings agree.
    void add_to_graph(int v, int w, uint32_t label)
    {
        if (g_.has_arc(v, w) && g_.arc_label(v, w) != label)
            fail_listed_twice(v, w, g_.arc_label(v, w), label);
        g_.add_arc(v, w, label);
    }

    int n_;
    const std::string* path_;
    bool built_ = false, labelled_ = false;
    graph g_;
    std::vector<listed_arc> arcs_;
    std::vector<std::pair<int, uint32_t>> labels_;
};

// Records the arc v->w as listed; an undirected search reads it as an edge.
// `where`: the message's start, the file and, for text, the line.
void add_listed_arc(const std::string& where, graph_builder& g, long long v, long long w, uint32_t label = 0)
{
    if (w < 0 || w >= g.n())
        fail(where + "vertex " + std::to_string(v) + " lists neighbour " + std::to_string(w)
             + ", but vertex ids run from 0 to " + std::to_string(g.n() - 1) + ".");
    g.add_arc(static_cast<int>(v), static_cast<int>(w), label);
}

const long long max_label = 4294967295LL;

uint32_t checked_label(const std::string& path, const std::string& what, long long label)
{
    if (label < 0 || label > max_label)
        fail(path + ": " + what + " has label "
             + (label >= number_cap ? std::string("beyond 10^15") : std::to_string(label))
             + "; labels run from 0 to 4294967295.");
    return static_cast<uint32_t>(label);
}

// LAD text; with `labelled`, each vertex's list starts with its label.
graph read_lad(const std::string& path, FILE* f, bool labelled, long long size)
{
    text_scanner in{f, path};
    const long long n = in.number("the vertex count");
    // Every vertex has a count of at least one digit and a separator.
    check_vertex_count(path, n, size, 2 * n);
    graph_builder g(n, path);
    for (long long i = 0; i < n; i++) {
        const std::string vertex = "vertex " + std::to_string(i);
        if (labelled) {
            const long long label = in.number("the label of " + vertex);
            g.set_vertex_label(static_cast<int>(i), checked_label(path, vertex, label));
        }
        const long long d = in.number("the neighbour count of " + vertex);
        if (d < 0)
            fail(in.where() + "the neighbour count of " + vertex + " is negative (" + std::to_string(d) + ").");
        for (long long k = 0; k < d; k++) {
            const long long w = in.number("neighbour " + std::to_string(k + 1) + " of " + vertex);
            add_listed_arc(in.where(), g, i, w);
        }
    }
    in.expect_end();
    return g.finish();
}

// DIMACS: "c" comments, one "p edge N M" line, then M "e u v" lines and any
// "n v label" lines, ids from 1. Self-loops are not part of the format.
graph read_dimacs(const std::string& path, FILE* f)
{
    graph_builder g(0, path);
    bool have_problem = false;
    long long announced = 0, edges = 0, line_number = 0;
    char line[4096];
    auto where = [&] { return path + ": line " + std::to_string(line_number) + ": "; };
    auto number = [&](const char*& p, long long* out) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!(*p >= '0' && *p <= '9') && !((*p == '-' || *p == '+') && p[1] >= '0' && p[1] <= '9'))
            return false;
        const bool negative = *p == '-';
        if (*p == '-' || *p == '+')
            p++;
        long long v = 0;
        while (*p >= '0' && *p <= '9')
            v = v < number_cap ? v * 10 + (*p++ - '0') : (p++, number_cap);
        *out = negative ? -v : v;
        return true;
    };
    auto vertex = [&](const char*& p, const char* what) {
        long long v;
        if (!number(p, &v))
            fail(where() + what + " is missing or not a number.");
        if (v < 1 || v > g.n())
            fail(where() + "vertex " + (v >= number_cap ? std::string("beyond 10^15") : std::to_string(v))
                 + " is out of range; ids run from 1 to " + std::to_string(g.n()) + ".");
        return static_cast<int>(v - 1);
    };
    auto rest_is_blank = [&](const char* p) {
        while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
            p++;
        if (*p)
            fail(where() + "unexpected text after the numbers.");
    };
    while (fgets(line, sizeof line, f)) {
        check_read_cancel();
        line_number++;
        if (!strchr(line, '\n') && !feof(f))
            fail(where() + "the line is too long.");
        const char* p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '\n' || *p == '\r' || *p == 0 || *p == 'c')
            continue;
        const char kind = *p++;
        if (kind == 'p') {
            if (have_problem)
                fail(where() + "a second p line.");
            while (*p == ' ' || *p == '\t')
                p++;
            if (strncmp(p, "edge", 4) != 0 && strncmp(p, "col", 3) != 0)
                fail(where() + "the p line must read \"p edge N M\".");
            p += strncmp(p, "edge", 4) == 0 ? 4 : 3;
            long long n;
            if (!number(p, &n) || !number(p, &announced))
                fail(where() + "the p line must read \"p edge N M\".");
            rest_is_blank(p);
            check_vertex_count(path, n);
            if (announced < 0 || announced >= number_cap)
                fail(where() + "the edge count " + std::to_string(announced) + " is out of range.");
            g = graph_builder(n, path);
            have_problem = true;
        } else if (kind == 'e' || kind == 'n') {
            if (!have_problem)
                fail(where() + "an " + std::string(1, kind) + " line before the p line.");
            const int u = vertex(p, kind == 'e' ? "the first vertex" : "the vertex");
            if (kind == 'e') {
                const int v = vertex(p, "the second vertex");
                rest_is_blank(p);
                if (u == v)
                    fail(where() + "e " + std::to_string(u + 1) + " " + std::to_string(v + 1)
                         + " is a self-loop, which the DIMACS format does not allow.");
                g.add_arc(u, v, 0);
                edges++;
            } else {
                long long label;
                if (!number(p, &label))
                    fail(where() + "the label is missing or not a number.");
                rest_is_blank(p);
                g.set_vertex_label(u, checked_label(path, "vertex " + std::to_string(u + 1), label));
            }
        } else {
            fail(where() + "a line must start with c, p, e or n.");
        }
    }
    check_read_cancel(true);
    if (!have_problem)
        fail(path + ": no \"p edge N M\" line.");
    if (edges != announced)
        fail(path + ": the p line announces " + std::to_string(announced) + " edges, but the file has "
             + std::to_string(edges) + ".");
    return g.finish();
}

// One 16-bit little-endian word, the one that `what` names.
unsigned read_word(FILE* f, const std::string& path, const std::string& what)
{
    int lo = getc(f);
    int hi = lo == EOF ? EOF : getc(f);
    check_read_cancel(hi == EOF);
    if (hi == EOF)
        fail(path + ": the file ends where " + what + " belongs.");
    return static_cast<unsigned>(lo) | (static_cast<unsigned>(hi) << 8);
}

// What follows the last vertex's list: the format has no place for it, so
// the reader says so (it may be a second graph, or a file cut wrongly). A
// regular file's size tells how much; a stream is read up to a bound, so
// that an endless one (/dev/zero) ends.
std::string trailing_data(FILE* f, const std::string& path, long long size)
{
    constexpr unsigned long long most = 1 << 20;
    unsigned long long bytes = 0;
    const long long at = size >= 0 ? ftell(f) : -1;
    if (at >= 0) {
        bytes = static_cast<unsigned long long>(std::max(0LL, size - at));
    } else {
        char chunk[1 << 16];
        for (size_t got; bytes <= most && (got = fread(chunk, 1, sizeof chunk, f)) > 0;) {
            bytes += got;
            check_read_cancel();
        }
        check_read_cancel(true);
        if (bytes > most)
            return path + ": warning: more than " + std::to_string(most)
                   + " bytes after the last vertex's list ignored (the rest is not read).\n";
    }
    if (bytes == 0)
        return "";
    const std::string what = bytes == 1   ? std::string("1 byte (not a whole 16-bit word)")
                             : bytes % 2  ? std::to_string(bytes) + " bytes (not whole 16-bit words)"
                             : bytes == 2 ? std::string("1 word")
                                          : std::to_string(bytes / 2) + " words";
    return path + ": warning: " + what + " after the last vertex's list ignored.\n";
}

graph read_binary(const std::string& path, FILE* f, long long& announced, std::string& warning, long long size)
{
    const unsigned n = read_word(f, path, "the vertex count");
    announced = n;
    // The count word, then an attribute word and an edge count per vertex.
    check_vertex_count(path, n, size, 2 + 4LL * n);
    graph_builder g(n, path);
    // Attribute words become labels; they count only when labels are asked for.
    for (unsigned i = 0; i < n; i++)
        g.set_vertex_label(static_cast<int>(i), read_word(f, path, "the attribute of vertex " + std::to_string(i)));
    for (unsigned i = 0; i < n; i++) {
        const std::string vertex = "vertex " + std::to_string(i);
        const unsigned edges = read_word(f, path, "the arc count of " + vertex);
        for (unsigned k = 0; k < edges; k++) {
            const std::string arc = "arc " + std::to_string(k + 1) + " of " + vertex;
            const unsigned target = read_word(f, path, "the target of " + arc);
            const unsigned attribute = read_word(f, path, "the attribute of " + arc);
            add_listed_arc(path + ": ", g, i, target, attribute);
        }
    }
    warning = trailing_data(f, path, size);
    return g.finish();
}

read_result read_from(FILE* f, const std::string& path, file_format format, long long size,
                      const std::atomic<bool>* cancel = nullptr)
{
    read_result r;
    read_cancel_scope scope(cancel, path);
    try {
        switch (format) {
        case file_format::binary: r.value = read_binary(path, f, r.announced_vertices, r.warning, size); break;
        case file_format::lad: r.value = read_lad(path, f, false, size); break;
        case file_format::vlad: r.value = read_lad(path, f, true, size); break;
        case file_format::dimacs: r.value = read_dimacs(path, f); break;
        }
        r.ok = true;
    } catch (const read_failure& e) {
        r.message = e.text;
    }
    return r;
}

} // namespace

namespace {

// An opened stream, named `name` in messages: the size of a regular file
// bounds the counts it may announce, and a directory is no graph file.
read_result read_opened(FILE* f, const std::string& name, file_format format, const std::atomic<bool>* cancel)
{
    struct stat st;
    const bool known = fstat(fileno(f), &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
        read_result r;
        r.message = name + ": is a directory, not a graph file.\n";
        return r;
    }
    const long long size = known && S_ISREG(st.st_mode) ? st.st_size : -1;
    return read_from(f, name, format, size, cancel);
}

} // namespace

read_result read_graph_file(const std::string& path, file_format format, const std::atomic<bool>* cancel)
{
    file_ptr f(fopen(path.c_str(), format == file_format::binary ? "rb" : "r"));
    if (!f) {
        read_result r;
        r.message = (path.empty() ? std::string("(an empty file name)") : path)
                    + ": Cannot open file: " + strerror(errno) + ".\n";
        return r;
    }
    return read_opened(f.get(), path, format, cancel);
}

read_result read_graph_stdin(file_format format, const std::atomic<bool>* cancel)
{
    return read_opened(stdin, "standard input", format, cancel);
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
    return read_from(f.get(), name, format, static_cast<long long>(bytes.size()));
}

graph read_graph(const std::string& path, file_format format)
{
    read_result r = read_graph_file(path, format);
    if (!r.ok) {
        std::string m = r.message;
        while (!m.empty() && m.back() == '\n')
            m.pop_back();
        throw input_error(m);
    }
    return r.value;
}

file_format format_of_name(const std::string& path)
{
    const size_t dot = path.rfind('.');
    const size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return file_format::binary;
    const std::string suffix = path.substr(dot + 1);
    if (suffix == "lad")
        return file_format::lad;
    if (suffix == "vlad")
        return file_format::vlad;
    if (suffix == "dimacs" || suffix == "col" || suffix == "clq")
        return file_format::dimacs;
    return file_format::binary;
}

} // namespace mcis

/*
 * Tests the LAD and ARG binary readers at two levels. In process, small literal inputs are read
 * through the library, and the resulting graph or error value is inspected. Through the command
 * line, run_mcis reads files made by write_bytes, and the exit status, standard output and
 * standard error are compared, often to the exact byte, so a reworded message has to be changed
 * here too. Status 1 stands for an input error and 64 for a usage error. The last test feeds both
 * readers random input and checks only what holds for any file.
 */
#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "mcis/mcis.h"
#include "support/test_support.h"

using namespace testing_support;

namespace {

// A plain copy of a graph as a full n by n matrix of 0 and 1, so that two readings can be compared
// with == whatever storage the library chose.
struct read_graph {
    int n;
    std::vector<std::vector<int>> adj;
    // 1 where the vertex has a self-loop; the diagonal of adj stays 0, so loops would be lost
    // without it.
    std::vector<int> label;
};

// Reads a file with the library and copies the result out through has_loop and adjacent. 'L'
// selects LAD, and any other letter selects binary.
read_graph read_in_process(const std::string& path, char format)
{
    mcis::read_result res =
        mcis::read_graph_file(path, format == 'L' ? mcis::file_format::lad : mcis::file_format::binary);
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value; after a failure the copying still goes on.
    EXPECT_TRUE(res.ok) << res.message;
    const mcis::graph& g = res.value;
    read_graph r{g.n, std::vector<std::vector<int>>(g.n, std::vector<int>(g.n)), std::vector<int>(g.n)};
    for (int i = 0; i < g.n; i++) {
        r.label[i] = g.has_loop(i);
        // Both (i, j) and (j, i) are asked, so a row that is not mirrored would show in the
        // matrix.
        for (int j = 0; j < g.n; j++)
            r.adj[i][j] = g.adjacent(i, j);
    }
    return r;
}

TEST(LadReader, LayoutDoesNotMatter)
{
    read_graph a = read_in_process(write_bytes("3\n1 1\n2 0 2\n1 1\n", "a.lad"), 'L');
    read_graph b = read_in_process(write_bytes("3 1 1 2 0 2 1 1", "b.lad"), 'L');
    // Vertex 0 lists 1, vertex 1 lists 0 and 2, and the final 0 is the empty list of vertex 2.
    // Edge 1-2 is thus listed at vertex 1 only, while 0-1 is listed at both ends.
    read_graph c = read_in_process(write_bytes("3\n\n1\n1\n  2 0\t2 0\n", "c.lad"), 'L');
    ASSERT_EQ(a.n, 3);
    EXPECT_EQ(a.adj, b.adj);
    EXPECT_EQ(a.adj, c.adj) << "edges listed at one end or at both give one graph";
    EXPECT_EQ(a.adj[0][1], 1);
    EXPECT_EQ(a.adj[1][2], 1);
    EXPECT_EQ(a.adj[0][2], 0);
}

// A file whose every arc is listed both ways gives a graph that holds its
// rows once; one arc without its reverse keeps arc rows of their own.
TEST(LadReader, SymmetricFilesHoldTheirRowsOnce)
{
    // Reads straight from memory, so no file is written; the name only labels the input.
    const auto read = [](const std::string& text, const char* name) {
        return mcis::read_graph_bytes(text, mcis::file_format::lad, name);
    };
    const mcis::read_result both = read("3\n1 1\n2 0 2\n1 1\n", "both.lad");
    ASSERT_TRUE(both.ok) << both.message;
    EXPECT_TRUE(both.value.arcs.empty());
    EXPECT_TRUE(both.value.has_arc(0, 1) && both.value.has_arc(1, 0) && both.value.has_arc(2, 1));
    // Vertex 0 lists 1, vertex 1 lists 2 and vertex 2 lists nothing, so neither arc has its
    // reverse. Adjacency must still hold both ways, while has_arc keeps the direction.
    const mcis::read_result one = read("3\n1 1\n1 2\n0\n", "one.lad");
    ASSERT_TRUE(one.ok) << one.message;
    EXPECT_FALSE(one.value.arcs.empty());
    EXPECT_TRUE(one.value.has_arc(0, 1) && !one.value.has_arc(1, 0) && one.value.adjacent(1, 0));
}

TEST(LadReader, EmptyGraphAndLoops)
{
    // A lone "0" without a newline is a complete file: no vertices, and so no lists to follow.
    EXPECT_EQ(read_in_process(write_bytes("0", "zero.lad"), 'L').n, 0);

    // Vertex 2 lists itself, which must set its loop and leave the matrix's diagonal at 0.
    read_graph loop = read_in_process(write_bytes("3\n0\n0\n1 2\n", "loop.lad"), 'L');
    EXPECT_EQ(loop.label, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(loop.adj[2][2], 0);
}

TEST(BinaryReader, ReadsArcsAndIgnoresAttributes)
{
    // The single edge 0-1, listed at vertex 0 only.
    read_graph a = read_in_process(write_bytes(words({2, 0, 0, 1, 1, 0, 0}), "a.bin"), 'B');
    // Read in order: 2 vertices, their attributes 77 and 9, then for vertex 0 one arc to vertex 1
    // with attribute 65535, and for vertex 1 no arcs. The final 5 lies past the last list.
    read_graph b = read_in_process(write_bytes(words({2, 77, 9, 1, 1, 65535, 0, 5}), "b.bin"), 'B');
    ASSERT_EQ(a.n, 2);
    EXPECT_EQ(a.adj[0][1], 1);
    EXPECT_EQ(a.adj[1][0], 1);
    EXPECT_EQ(a.adj, b.adj) << "ignored words and trailing words change nothing";

    // One vertex with attribute 0 and one arc, whose target is 0, the vertex itself.
    read_graph loop = read_in_process(write_bytes(words({1, 0, 1, 0, 0}), "loop.bin"), 'B');
    EXPECT_EQ(loop.label[0], 1);
}

// A reader error comes back as a value carrying the message; the binary
// reader's announced vertex count is kept apart so that a front end can say it first.
TEST(ReaderErrors, ComeBackAsValues)
{
    // Two vertices need at least five words: the count, two attributes and two arc counts. Three
    // words are 6 bytes, so the read fails, yet the count it had already read is kept in the
    // result.
    mcis::read_result r = mcis::read_graph_file(write_bytes(words({2, 0, 0}), "short.bin"), mcis::file_format::binary);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.announced_vertices, 2);
    // Searched for rather than compared whole, since the message starts with the path that
    // write_bytes returned.
    EXPECT_NE(r.message.find("short.bin: the file announces 2 vertices but holds only 6 bytes."), std::string::npos);
    mcis::read_result missing = mcis::read_graph_file("/nonexistent/x.lad", mcis::file_format::lad);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, "/nonexistent/x.lad: Cannot open file: No such file or directory.\n");
    const std::string big = write_bytes("65536\n", "big.lad");
    try {
        // read_graph throws where read_graph_file returns a value. The text of its exception has
        // no newline at the end, unlike the message in a read_result.
        mcis::read_graph(big, mcis::file_format::lad);
        ADD_FAILURE() << "no error for 65536 vertices";
    } catch (const mcis::input_error& e) {
        EXPECT_EQ(std::string(e.what()), big + ": graph has 65536 vertices; at most 65534 are supported.");
    }
    EXPECT_THROW(mcis::read_graph("/nonexistent/y.lad", mcis::file_format::lad), mcis::input_error);
}

// Every input error ends with its message on standard output and status 1.
TEST(ReaderErrors, MessagesAndStatus)
{
    // Well-formed second files, one for each format, so that the error can come only from the
    // first file.
    const std::string ok_lad = write_bytes("1\n0\n", "ok.lad");
    const std::string ok_bin = write_bytes(words({1, 0, 0}), "ok.bin");
    // Several cases sit where a narrow integer would wrap: neighbour 257 is 1 modulo 256, a valid
    // id in a graph of two vertices, and 65536 is 0 modulo 2^16. Both must be refused by their
    // full value. In the messages vertices count from 0, but places in a list from 1.
    struct error_case {
        const char* name;
        // Selects -l and the matching second file, since one option covers both files.
        bool lad;
        // A std::string because binary content holds zero bytes, at which a C string would end.
        std::string content;
        std::string expected_out; // with "%s" standing for the file's path
    } cases[] = {
        {"lad_empty", true, "", "%s: line 1: the file ends where the vertex count belongs.\n"},
        {"lad_not_a_number", true, "abc", "%s: line 1: 'abc' where the vertex count belongs: not a whole number.\n"},
        {"lad_no_count", true, "2\n1 1\n",
         "%s: line 2: the file ends where the neighbour count of vertex 1 belongs.\n"},
        {"lad_ends_in_list", true, "2\n2 1", "%s: line 2: the file ends where neighbour 2 of vertex 0 belongs.\n"},
        {"lad_bad_id", true, "2\n1 x\n0",
         "%s: line 2: 'x' where neighbour 1 of vertex 0 belongs: not a whole number.\n"},
        {"lad_fraction", true, "2\n1.5 1\n1 0\n",
         "%s: line 2: '1.5' where the neighbour count of vertex 0 belongs: not a whole number.\n"},
        {"lad_trailing", true, "2\n1 1\n1 0\n7\n", "%s: line 4: text after the last vertex's list.\n"},
        {"lad_trailing_binary", true, "2\n1 1\n1 0\n" + words({1, 2}),
         "%s: line 4: bytes after the last vertex's list ('\\x01\\x00\\x02\\x00'): the file looks binary, and ARG "
         "binary files are read without -l or --format.\n"},
        {"lad_overflow", true, "2\n1 99999999999999999999\n1 0\n",
         "%s: line 2: neighbour 1 of vertex 0 is beyond 10^15.\n"},
        {"lad_65", true, "65\n", "%s: the file announces 65 vertices but holds only 3 bytes.\n"},
        {"lad_300", true, "300\n0\n", "%s: the file announces 300 vertices but holds only 6 bytes.\n"},
        {"lad_65536", true, "65536\n", "%s: graph has 65536 vertices; at most 65534 are supported.\n"},
        {"lad_huge", true, "99999999999999999999", "%s: line 1: the vertex count is beyond 10^15.\n"},
        {"lad_negative", true, "-3\n", "%s: negative number of vertices (-3).\n"},
        {"lad_id_too_big", true, "2\n1 2\n0\n",
         "%s: line 2: vertex 0 lists neighbour 2, but vertex ids run from 0 to 1.\n"},
        {"lad_id_wraps", true, "2\n1 257\n0\n",
         "%s: line 2: vertex 0 lists neighbour 257, but vertex ids run from 0 to 1.\n"},
        {"lad_negative_count", true, "3\n-1\n0\n0\n",
         "%s: line 2: the neighbour count of vertex 0 is negative (-1).\n"},
        {"lad_given_binary", true, words({1, 0, 0}),
         "%s: line 1: '\\x01\\x00\\x00\\x00\\x00\\x00' where the vertex count belongs: not a whole number. The file "
         "looks "
         "binary: ARG binary files are read without -l or --format.\n"},
        {"lad_id_negative", true, "2\n0\n1 -1\n",
         "%s: line 3: vertex 1 lists neighbour -1, but vertex ids run from 0 to 1.\n"},
        {"bin_empty", false, "", "%s: the file ends where the vertex count belongs.\n"},
        {"bin_truncated", false, words({2, 0, 0}),
         "2 vertices\ntavro2\n%s: the file announces 2 vertices but holds only 6 bytes.\n"},
        {"bin_odd", false, words({1, 0}) + std::string(1, '\0'),
         "1 vertices\ntavro2\n%s: the file announces 1 vertices but holds only 5 bytes.\n"},
        {"bin_ends_in_list", false, words({1, 0, 2, 0, 0}),
         "1 vertices\ntavro2\n%s: the file ends where the target of arc 2 of vertex 0 belongs.\n"},
        {"bin_65", false, words({65}),
         "65 vertices\ntavro2\n%s: the file announces 65 vertices but holds only 2 bytes.\n"},
        {"bin_300", false, words({300, 0}),
         "300 vertices\ntavro2\n%s: the file announces 300 vertices but holds only 4 bytes.\n"},
        {"bin_conflicting_arc", false, words({2, 0, 0, 2, 1, 3, 1, 4, 0}),
         "2 vertices\ntavro2\n%s: vertex 0 lists neighbour 1 twice, with the labels 3 and 4.\n"},
        {"bin_id_too_big", false, words({2, 0, 0, 1, 2, 0, 0}),
         "2 vertices\ntavro2\n%s: vertex 0 lists neighbour 2, but vertex ids run from 0 to 1.\n"},
    };
    for (const auto& c : cases) {
        std::string path = write_bytes(c.content, c.name);
        std::string expected = c.expected_out;
        // Only the first "%s" is replaced, so an expected text can name the path once.
        size_t at = expected.find("%s");
        if (at != std::string::npos)
            expected.replace(at, 2, path);
        run_output r = run_mcis(std::string(c.lad ? "-l " : "") + path + " " + (c.lad ? ok_lad : ok_bin));
        EXPECT_EQ(r.status, 1) << c.name;
        // The binary reader's announcements on standard output, the message on standard error.
        const size_t marker = expected.find("tavro2\n");
        // 7 is the length of "tavro2\n". For bin_truncated, "2 vertices\n" takes 11 characters, so
        // the marker is at 11 and the split at 18. LAD cases have no marker, nor does bin_empty,
        // which ends before any count is read: the split is then 0 and standard output must be
        // empty.
        const size_t split = marker == std::string::npos ? 0 : marker + 7;
        EXPECT_EQ(r.out, expected.substr(0, split)) << c.name;
        EXPECT_EQ(r.err, expected.substr(split)) << c.name;
    }
}

// Data after the last vertex's list has no place in the ARG format: the
// graph is read, and standard error says what was left.
TEST(ReaderErrors, TrailingBinaryDataIsReported)
{
    // Words 1, 0, 0 form a complete graph of one vertex without arcs; whatever follows is left
    // over. The four cases cover singular and plural, in whole words and with an odd byte: one
    // extra word and one byte make "3 bytes".
    const struct {
        const char* name;
        std::string content;
        const char* left;
    } cases[] = {{"trail_words", words({1, 0, 0, 7, 8}), "2 words"},
                 {"trail_word", words({1, 0, 0, 7}), "1 word"},
                 {"trail_byte", words({1, 0, 0}) + "\x05", "1 byte (not a whole 16-bit word)"},
                 {"trail_bytes", words({1, 0, 0, 7}) + "\x05", "3 bytes (not whole 16-bit words)"}};
    for (const auto& c : cases) {
        const std::string path = write_bytes(c.content, c.name);
        run_output r = run_mcis(path + " " + path);
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(parse_report(r.out).size, 1) << c.name;
        // The same path is given twice and each reading warns, so the line is expected twice.
        // Status 0 and a size of 1 show that the graph was used all the same.
        EXPECT_EQ(r.err, path + ": warning: " + c.left + " after the last vertex's list ignored.\n" + path
                             + ": warning: " + c.left + " after the last vertex's list ignored.\n")
            << c.name;
    }
    // The counterpart: a file that ends with its last list must leave standard error empty.
    const std::string clean = write_bytes(words({1, 0, 0}), "trail_none");
    EXPECT_EQ(run_mcis(clean + " " + clean).err, "");
}

TEST(ReaderErrors, FilesThatCannotBeOpened)
{
    const std::string ok_lad = write_bytes("1\n0\n", "ok2.lad");
    run_output lad = run_mcis("-l /nonexistent/a.lad " + ok_lad);
    EXPECT_EQ(lad.status, 1);
    EXPECT_EQ(lad.out, "");
    EXPECT_EQ(lad.err, "/nonexistent/a.lad: Cannot open file: No such file or directory.\n");
    // Neither file exists, and the message names the first one only: reading stops at the first
    // failure.
    run_output bin = run_mcis("/nonexistent/a.bin /nonexistent/b.bin");
    EXPECT_EQ(bin.status, 1);
    EXPECT_EQ(bin.err, "/nonexistent/a.bin: Cannot open file: No such file or directory.\n");
    // The second graph fails after everything printed for the first.
    const std::string ok_bin = write_bytes(words({1, 0, 0}), "ok2.bin");
    // The first graph's announcement must already be out when the second file fails, which fixes
    // the order of reading and printing.
    run_output second = run_mcis(ok_bin + " /nonexistent/b.bin");
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.out, "1 vertices\ntavro2\n");
    EXPECT_EQ(second.err, "/nonexistent/b.bin: Cannot open file: No such file or directory.\n");
    // One name only is a usage error that says what is missing.
    run_output one = run_mcis("-l " + ok_lad);
    EXPECT_EQ(one.status, 64);
    EXPECT_EQ(one.out, "");
    EXPECT_NE(one.err.find("missing FILENAME2"), std::string::npos) << one.err;
    EXPECT_NE(run_mcis("-l").err.find("missing FILENAME1 and FILENAME2"), std::string::npos);
    // So is a third name, which says which one is too many.
    run_output three = run_mcis("-l " + ok_lad + " " + ok_lad + " extra.lad");
    EXPECT_EQ(three.status, 64);
    EXPECT_EQ(three.out, "");
    EXPECT_NE(three.err.find("'extra.lad' is a third file name"), std::string::npos) << three.err;
    // A directory is said to be one, not read as a file that ends at once.
    run_output dir = run_mcis("-l /tmp " + ok_lad);
    EXPECT_EQ(dir.status, 1);
    EXPECT_EQ(dir.err, "/tmp: is a directory, not a graph file.\n");
    // A file that exists but cannot be read gives the system's reason.
    if (geteuid() != 0) {
        const std::string locked = write_bytes("1\n0\n", "locked.lad");
        chmod(locked.c_str(), 0);
        EXPECT_EQ(run_mcis("-l " + locked + " " + ok_lad).err, locked + ": Cannot open file: Permission denied.\n");
    }
}

// Arbitrary bytes as a graph file end in a graph or in an input error: never a
// crash, a hang or a sanitizer report (the sanitizer build runs this too).
TEST(ReaderErrors, MalformedFilesNeverCrash)
{
    // The fixed seed gives the same numbers on every run, so a failing case can be repeated.
    std::mt19937 rng(12345);
    const std::string tiny_lad = write_bytes("1\n0\n", "tiny.lad");
    const std::string tiny_bin = write_bytes(words({1, 0, 0}), "tiny.bin");
    // Near-numbers and limits: a sign alone, exponent and hexadecimal forms, white space, values
    // just past 8 and 16 bits, and -2147483649, one below the smallest 32-bit integer.
    const char* junk[] = {"x", "-",  "+",  "--1", "1e3", "0x10",  "\n",
                          " ", "\t", "-0", "+5",  "256", "65536", "-2147483649"};
    for (int k = 0; k < 120; k++) {
        bool lad = k % 2 == 0;
        std::string content;
        if (lad) {
            int tokens = std::uniform_int_distribution<int>(0, 40)(rng);
            // The count runs from -2 to 70, so negative counts, zero and graphs of more than 64
            // vertices all can occur.
            content = std::to_string(std::uniform_int_distribution<int>(-2, 70)(rng));
            for (int t = 0; t < tokens; t++) {
                content += ' ';
                // About one token in five is junk, so that the rest can carry the reader well into
                // the lists before something goes wrong.
                if (rng() % 5 == 0)
                    content += junk[rng() % (sizeof junk / sizeof *junk)];
                else
                    content += std::to_string(std::uniform_int_distribution<int>(-3, 70)(rng));
            }
        } else {
            int bytes = std::uniform_int_distribution<int>(0, 160)(rng);
            for (int b = 0; b < bytes; b++)
                content.push_back(static_cast<char>(rng() % 256));
            // Two random bytes mostly announce far more vertices than 160 bytes can hold, and the
            // read would end at once. In about two cases of three the count is therefore set to 0
            // to 11, low byte first, so that the arc lists are reached.
            if (bytes >= 2 && rng() % 3 != 0) {
                content[0] = static_cast<char>(rng() % 12); // a plausible vertex count
                content[1] = 0;
            }
        }
        std::string path = write_bytes(content, "fuzz" + std::to_string(k));
        // Either position: the first file is read alone before the second is opened.
        std::string args =
            k % 4 < 2 ? path + " " + (lad ? tiny_lad : tiny_bin) : (lad ? tiny_lad : tiny_bin) + " " + path;
        run_output r = run_mcis(std::string(lad ? "-l " : "") + args);
        // Status 64 is not accepted either: the command line is well formed, so whatever goes
        // wrong must be put down to the file.
        ASSERT_TRUE(r.status == 0 || r.status == 1) << "status " << r.status << " on " << path << "\n" << r.err;
        if (r.status == 0) {
            EXPECT_NE(r.out.find("SOLUTION size:"), std::string::npos) << path;
            // A success prints nothing on standard error but warnings.
            std::istringstream lines(r.err);
            // Checked line by line, so that stray output fails the test even when the status is 0.
            for (std::string line; std::getline(lines, line);)
                EXPECT_NE(line.find(": warning: "), std::string::npos) << path << ": " << line;
        } else {
            EXPECT_NE(r.err, "") << "a failure says why: " << path;
        }
    }
}

} // namespace

// Machine-readable output: the JSON object, and the mapping in the files' ids.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>
#include <string>

#include "support/test_support.h"

using namespace testing_support;

namespace {

// Parses JSON with Python's json module and flattens the fields the tests
// read into "key=value" lines; empty when the text is not valid JSON.
std::string flatten_json(const std::string& json)
{
    std::string path = write_bytes(json, "out.json");
    // The program sits between the shell's single quotes, so it may use only double quotes itself.
    // A missing key, or a mapping entry that is not a pair, raises an exception, and python3 then
    // exits with a nonzero status just as it does on malformed JSON.
    std::string cmd = "python3 -c 'import json,sys\n"
                      "d=json.load(open(sys.argv[1]))\n"
                      "pairs=lambda m: \";\".join(\"%d,%d\" % tuple(p) for p in m)\n"
                      "print(\"size=%d\" % d[\"size\"])\n"
                      "print(\"upper_bound=%d\" % d[\"upper_bound\"])\n"
                      "print(\"mapping=\" + pairs(d[\"mapping\"]))\n"
                      "print(\"mapping_ordered=\" + pairs(d[\"mapping_ordered\"]))\n"
                      "for k in (\"timeout\", \"valid\", \"connected\"): print(\"%s=%s\" % (k, d[k]))\n"
                      "for k in (\"backend\", \"threads\", \"n0\", \"n1\"): print(\"%s=%s\" % (k, d[k]))\n"
                      "print(\"seconds_ok=%s\" % (isinstance(d[\"seconds\"], float) and d[\"seconds\"] >= 0))\n"
                      "s = d.get(\"stats\")\n"
                      "print(\"stats=\" + (\",\".join(sorted(s)) if s is not None else \"none\"))\n"
                      "' "
                      + path + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    // The pipe is read to its end before pclose, so that python3 can write everything and its
    // status tells only whether the program ran through.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    int status = pclose(p);
    // With 2>&1 a traceback lands in out too; the status check keeps it from passing for fields.
    return status == 0 ? out : "";
}

// Writes pairs just as the Python helper does, so that both compare as text: {0,2} and {1,0}
// become "0,2;1,0", and an empty mapping becomes an empty string.
std::string pairs_text(const mapping_t& m)
{
    std::string s;
    for (size_t i = 0; i < m.size(); i++)
        s += (i ? ";" : "") + std::to_string(m[i].first) + "," + std::to_string(m[i].second);
    return s;
}

class Json : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // A skip in SetUp keeps the test body from running, so without python3 the error test is
        // skipped too, though it parses nothing.
        if (std::system("python3 -c 'import json' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no python3 to parse JSON with";
    }
};

TEST_F(Json, AgreesWithTheReports)
{
    std::mt19937 rng(17);
    for (int k = 0; k < 6; k++) {
        // Even cases use LAD files and odd ones binary files; case 3, a binary one, also asks for
        // a connected mapping.
        bool lad = k % 2 == 0;
        test_graph a = random_graph(10 + k, 0.3, rng), b = random_graph(12, 0.4, rng);
        std::string pa =
            lad ? write_lad(a, "j" + std::to_string(k) + ".A") : write_binary(a, "j" + std::to_string(k) + ".A");
        std::string pb =
            lad ? write_lad(b, "j" + std::to_string(k) + ".B") : write_binary(b, "j" + std::to_string(k) + ".B");
        // One worker makes the run deterministic, so that three runs report
        // the same one of several largest mappings.
        std::string files = std::string(lad ? "-l " : "") + pa + " " + pb;
        std::string options = std::string("--device=cpu --threads=1 ") + (k == 3 ? "-c " : "");
        run_output json = run_mcis("--json " + options + files);
        ASSERT_EQ(json.status, 0) << json.err;
        std::string flat = flatten_json(json.out);
        ASSERT_NE(flat, "") << "not valid JSON:\n" << json.out;

        // The plain report supplies the pairs for mapping_ordered and the --input-ids report those
        // for mapping; the other options must stay equal for the runs to be comparable.
        parsed_report ordered = parse_report(run_mcis(options + files).out);
        parsed_report input = parse_report(run_mcis("--input-ids " + options + files).out);
        ASSERT_TRUE(ordered.ok && input.ok);
        std::ostringstream expected;
        // The fields must follow the order in which the Python program prints them. A finished
        // search leaves the bound equal to the size, and True and False are Python's spelling of
        // the JSON booleans.
        expected << "size=" << ordered.size << "\nupper_bound=" << ordered.size
                 << "\nmapping=" << pairs_text(input.mapping) << "\nmapping_ordered=" << pairs_text(ordered.mapping)
                 << "\ntimeout=False\nvalid=True\nconnected=" << (k == 3 ? "True" : "False")
                 << "\nbackend=cpu\nthreads=1\nn0=" << a.n << "\nn1=" << b.n << "\nseconds_ok=True\nstats=none\n";
        EXPECT_EQ(flat, expected.str()) << "case " << k;
        // The numbering of the files: checked with the test's own reader.
        EXPECT_TRUE(is_common_induced(a, b, input.mapping)) << "case " << k;
        // In a text report the binary reader's announcement goes to standard output, where it
        // would break the JSON; it must not move to standard error either.
        if (!lad) {
            EXPECT_EQ(json.out.find("tavro2"), std::string::npos) << "the readers' lines are left out";
            EXPECT_EQ(json.err.find("tavro2"), std::string::npos);
        }
    }
}

TEST_F(Json, TimeoutAndStats)
{
    std::mt19937 rng(3);
    std::string p = write_lad(random_graph(20, 0.5, rng), "jt.lad");
    run_output r = run_mcis("--json -t -1 -l " + p + " " + p);
    ASSERT_EQ(r.status, 0);
    std::string flat = flatten_json(r.out);
    // Stopped before the search: one pair, and the root's bound (a graph
    // against itself: all 20 vertices).
    EXPECT_NE(flat.find("size=1\nupper_bound=20\n"), std::string::npos) << flat;
    EXPECT_NE(flat.find("timeout=True\n"), std::string::npos) << flat;

    run_output s = run_mcis("--json --stats -l " + p + " " + p);
    ASSERT_EQ(s.status, 0);
    // Python sorts the names, and the text runs from "stats=" to the line's end, so a field added,
    // dropped or renamed fails here.
    EXPECT_NE(
        flatten_json(s.out).find("stats=branches,device_nodes,groups,host_nodes,host_seconds,kernel_seconds,launches,"
                                 "memory_estimate_bytes,transfer_seconds,worker_idle_seconds\n"),
        std::string::npos)
        << s.out;
    EXPECT_NE(s.err.find("stats: host nodes "), std::string::npos);
}

TEST_F(Json, ErrorsKeepTheirMessagesAndStatus)
{
    run_output r = run_mcis("--json -l /nonexistent/a /nonexistent/b");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "/nonexistent/a: Cannot open file: No such file or directory.\n");
    // Giving no file names is a usage error, status 64, as against 1 for a file that cannot be
    // opened.
    EXPECT_EQ(run_mcis("--json").status, 64);
}

} // namespace

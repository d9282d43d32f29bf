/*
 * Turns a finished result into text, either as a report in two halves written to a stream or as
 * one JSON string, and prints the search counters. Both forms send the pairs through the same
 * conversion from input ids to search ids. The counters in the JSON and in the stats lines come
 * from one field table and one formatter, so the two agree on fields and precision. No state is
 * kept between calls.
 */
#include "cli/report.h"

namespace mcis::cli {

// Inverts each order, then looks every pair up in the inverses. With order0 = {2, 0, 1}, at0
// becomes {1, 2, 0}, so input vertex 2 is search vertex 0. Each order must be a permutation of 0
// .. size-1, since its entries index the inverse unchecked.
mapping in_search_ids(const result& res)
{
    std::vector<int> at0(res.order0.size()), at1(res.order1.size());
    for (size_t i = 0; i < res.order0.size(); i++)
        at0[res.order0[i]] = static_cast<int>(i);
    for (size_t i = 0; i < res.order1.size(); i++)
        at1[res.order1[i]] = static_cast<int>(i);
    mapping m;
    // The two sides are tested separately, so one missing order leaves only that side's ids as
    // they were.
    for (const auto& [v, w] : res.pairs) // (a result without orders keeps the ids it has)
        m.push_back(
            {static_cast<size_t>(v) < at0.size() ? at0[v] : v, static_cast<size_t>(w) < at1.size() ? at1[w] : w});
    return m;
}

void print_report_head(FILE* out, const result& res, bool input_ids, int id_base)
{
    // An interruption is tested first, so it hides an out-of-memory flag set with it; a time limit
    // is what remains when neither is set.
    if (!res.complete)
        fprintf(out, "%s\nupper bound:%d\n",
                res.interrupted     ? "INTERRUPTED"
                : res.out_of_memory ? "OUT OF MEMORY"
                                    : "TIMEOUT",
                res.upper_bound);
    fprintf(out, "------------------------------------------------------------\n");
    fprintf(out, "SOLUTION size:%d\n", res.size);
    // The pairs are in the search's degree-ordered ids unless --input-ids
    // asks for the files' own; the line before them says which.
    if (input_ids)
        fprintf(out, "ids: the files' own (from %d)\n", id_base);
    else
        fprintf(out, "ids: degree-ordered (--input-ids for the files' ids)\n");
    fprintf(out, "sol: ");
    const mapping m = input_ids ? res.pairs : in_search_ids(res);
    // Search ids count from 0, so id_base shifts input ids only: with base 1 the pair (0, 4)
    // prints as 1 and 5.
    const int base = input_ids ? id_base : 0;
    for (auto [v, w] : m)
        fprintf(out, "|%2d %2d| ", v + base, w + base);
    fprintf(out, "\n");
}

void print_report_tail(FILE* out, const result& res)
{
    if (!res.valid) {
        fputs(res.fault.c_str(), out);
        fprintf(out, "*** Error: Invalid solution\n");
    }
    // Zero-padded to 15 characters: 1.5 seconds prints as 0001.5000000000.
    fprintf(out, ">>> %d - %015.10f\n", res.size, res.seconds);
}

// A field's value as the reports write it: a count whole, seconds to the
// microsecond.
static std::string statistic_text(const statistics& s, const statistic_field& f)
{
    char buf[64];
    // Both are member pointers; a field with no count must have seconds set, as that one is
    // followed unchecked.
    if (f.count)
        snprintf(buf, sizeof buf, "%llu", s.*f.count);
    else
        snprintf(buf, sizeof buf, "%.6f", s.*f.seconds);
    return buf;
}

static std::string pairs_json(const mapping& m)
{
    std::string s = "[";
    // Two pairs give [[0, 2], [1, 0]]; an empty mapping gives [].
    for (size_t i = 0; i < m.size(); i++)
        s += (i ? ", [" : "[") + std::to_string(m[i].first) + ", " + std::to_string(m[i].second) + "]";
    return s + "]";
}

// Length of the well-formed UTF-8 sequence at text[i], 0 when there is none.
static size_t utf8_length(const std::string& text, size_t i)
{
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte's top bits give the length: 0xC3 >> 5 is 0x6, so 2. A stray continuation byte
    // (0x80 to 0xBF) gives 0.
    const size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    // Must come before the reads below, which would otherwise pass the end of a truncated
    // sequence.
    if (n == 0 || i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; k++)
        if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
            return 0;
    // The second byte settles every range below: E0 80 80 would spell U+0000 in three bytes, and
    // 0x80 < 0xA0 refuses it.
    const unsigned char c1 = n > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
    // Overlong forms, surrogates and code points beyond U+10FFFF.
    if ((n == 2 && c < 0xC2) || (n == 3 && c == 0xE0 && c1 < 0xA0) || (n == 3 && c == 0xED && c1 >= 0xA0)
        || (n == 4 && c == 0xF0 && c1 < 0x90) || (n == 4 && (c > 0xF4 || (c == 0xF4 && c1 >= 0x90))))
        return 0;
    return n;
}

// JSON text must be Unicode: a byte that is not part of well-formed UTF-8
// (a file name in another encoding) is written as the code point of the
// same value, \u0080 to \u00ff, so that the line still parses.
std::string json_string(const std::string& text)
{
    std::string s = "\"";
    // No step in the header: a well-formed sequence advances by its length, anything escaped by
    // one byte.
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = utf8_length(text, i);
        if (c == '"' || c == '\\') {
            s += '\\';
            s += static_cast<char>(c);
        } else if (c < 0x20 || n == 0) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04x", c);
            s += esc;
        } else {
            s.append(text, i, n);
            i += n;
            continue;
        }
        i++;
    }
    return s + "\"";
}

std::string json_object(const result& res, const run_facts& facts)
{
    char buf[512];
    // Here "mapping" holds the pairs as stored, without the id_base shift of the text report.
    std::string s = "{\"size\": " + std::to_string(res.size) + ", \"upper_bound\": " + std::to_string(res.upper_bound)
                    + ", \"mapping\": " + pairs_json(res.pairs)
                    + ", \"mapping_ordered\": " + pairs_json(in_search_ids(res));
    snprintf(buf, sizeof buf,
             ", \"timeout\": %s, \"interrupted\": %s, \"out_of_memory\": %s, \"complete\": %s, \"valid\": %s, "
             "\"seconds\": %.9f, \"backend\": \"%s\", \"threads\": %u"
             ", \"n0\": %d, \"n1\": %d, \"connected\": %s",
             !res.complete && !res.interrupted && !res.out_of_memory ? "true" : "false",
             res.interrupted ? "true" : "false", res.out_of_memory ? "true" : "false", res.complete ? "true" : "false",
             res.valid ? "true" : "false", res.seconds, res.backend.c_str(), res.threads, facts.n0, facts.n1,
             facts.connected ? "true" : "false");
    s += buf;
    // Indexed by the enum's numeric value, so the order here must follow the enum's.
    static const char* const kinds[] = {"none", "vertex", "edge", "both"};
    snprintf(buf, sizeof buf, ", \"labels\": \"%s\", \"label_mod\": %u, \"directed\": %s",
             kinds[static_cast<int>(facts.rules.labels)], facts.rules.label_mod,
             facts.rules.directed ? "true" : "false");
    s += buf;
    // Appended directly rather than through buf, so a long prefix is not cut at 512 bytes.
    if (facts.proof)
        s += ", \"proof\": " + json_string(facts.proof) + ", \"certificate\": " + (res.certificate ? "true" : "false");
    if (facts.stats) {
        s += ", \"stats\": {";
        for (unsigned k = 0; k < statistic_field_count; k++) {
            const statistic_field& f = statistic_fields[k];
            s += std::string(k ? ", " : "") + json_string(f.name) + ": " + statistic_text(res.stats, f);
        }
        s += "}";
    }
    return s + "}";
}

// Two lines: the counts, then the seconds.
void print_stats(FILE* out, const statistics& s)
{
    // One pass per line over the same table; a field belongs to the second when its seconds
    // pointer is set.
    for (bool seconds : {false, true}) {
        std::string line = "stats:";
        for (unsigned k = 0; k < statistic_field_count; k++) {
            const statistic_field& f = statistic_fields[k];
            // "stats:" is 6 characters long, so a longer line already holds a field and needs a
            // comma.
            if ((f.seconds != nullptr) == seconds)
                line += std::string(line.size() > 6 ? ", " : " ") + f.words + " " + statistic_text(s, f);
        }
        fprintf(out, "%s\n", line.c_str());
    }
}

} // namespace mcis::cli

#include "proof/proof_parts.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "proof/proof_log.h"

namespace mcis::proof {

std::string part_proof_path(const std::string& prefix, size_t k)
{
    return prefix + ".part-" + std::to_string(k) + ".pbp";
}

std::string parts_list_path(const std::string& prefix)
{
    return prefix + ".parts";
}

void remove_parts(const std::string& prefix)
{
    std::remove(parts_list_path(prefix).c_str());
    namespace fs = std::filesystem;
    const fs::path p(prefix);
    const std::string stem = p.filename().string() + ".part-";
    std::error_code ec;
    for (fs::directory_iterator it(p.has_parent_path() ? p.parent_path() : fs::path("."), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > stem.size() + 4 && name.compare(0, stem.size(), stem) == 0
            && name.compare(name.size() - 4, 4, ".pbp") == 0
            && name.find_first_not_of("0123456789", stem.size()) == name.size() - 4)
            fs::remove(it->path(), ec);
    }
}

namespace {

size_t literal_count(const std::string& clause)
{
    size_t words = 0;
    for (size_t i = 0; i < clause.size(); i++)
        words += clause[i] != ' ' && (i == 0 || clause[i - 1] == ' ');
    return words / 2; // "1 ~x0_1": a coefficient and a literal
}

} // namespace

bool write_in_parts(const std::vector<part_source>& parts, const std::string& main_path,
                    const std::function<std::string(unsigned)>& worker_path, const std::string& top_path,
                    const parts_request& request, const unsigned* best, unsigned size, const model_ids& model,
                    const std::vector<int>& order0, const std::vector<int>& order1, const util::stop_condition& stop)
{
    const size_t n = parts.size();
    std::vector<char> alone(n);
    for (size_t k = 0; k < n; k++)
        alone[k] = parts[k].done
                   && static_cast<unsigned long long>(parts[k].span.to - parts[k].span.from) >= request.least_bytes;
    // The file a part's W lies in: the nearest part proved alone above it.
    auto holder = [&](size_t k) {
        long p = parts[k].place.parent;
        while (p != no_part && !alone[static_cast<size_t>(p)])
            p = parts[static_cast<size_t>(p)].place.parent;
        return p;
    };
    std::vector<std::vector<size_t>> held(n + 1); // by holder + 1: the top's first
    std::vector<long long> position(n, 0);        // of a part's W among its holder's
    for (size_t k = 0; k < n; k++)
        if (alone[k]) {
            std::vector<size_t>& list = held[static_cast<size_t>(holder(k) + 1)];
            position[k] = static_cast<long long>(list.size());
            list.push_back(k);
        }
    long long weight = 0;
    for (char c : model.compatible)
        weight += c != 0;

    // One file: its own lines, where each part proved alone is its clause
    // from its W (the first of which has the id `first_w`).
    auto write_file = [&](proof_log& out, const std::string& path, long long from, long long to, long long first_w) {
        std::function<void(size_t)> part = [&](size_t k) {
            if (alone[k])
                out.part_clause(parts[k].place.level, first_w + position[k], weight);
            else
                out.splice(worker_path(parts[k].span.worker), parts[k].span.from, parts[k].span.to, part, stop);
        };
        out.splice(path, from, to, part, stop);
        if (stop.requested())
            return false;
        out.conclude();
        out.finish();
        return true;
    };
    {
        proof_log top(proof_log::checked_alone{static_cast<long long>(held[0].size()), 0}, top_path, model, order0,
                      order1);
        top.solution(reinterpret_cast<const unsigned(*)[2]>(best), size);
        if (!write_file(top, main_path, 0, std::numeric_limits<long long>::max(), model.constraints + 1))
            return false;
    }
    for (size_t k = 0; k < n; k++) {
        if (!alone[k])
            continue;
        const long long units = static_cast<long long>(literal_count(parts[k].place.clause));
        const long long axioms = 1 + units + static_cast<long long>(held[k + 1].size());
        proof_log out(proof_log::checked_alone{axioms, model.constraints + 1}, part_proof_path(request.prefix, k),
                      model, order0, order1);
        if (!write_file(out, worker_path(parts[k].span.worker), parts[k].span.from, parts[k].span.to,
                        model.constraints + 2 + units))
            return false;
    }
    const std::string list = parts_list_path(request.prefix);
    FILE* f = fopen(list.c_str(), "w");
    if (!f)
        throw input_error(list + ": cannot write the list of the proof's parts: " + strerror(errno) + ".");
    fprintf(f, "mcis proof parts 1\nbest %u\n", size);
    for (size_t k = 0; k < n; k++)
        if (alone[k]) {
            const long h = holder(k);
            fprintf(f, "part %zu in %s %s\n", k, h == no_part ? "top" : std::to_string(h).c_str(),
                    parts[k].place.clause.c_str());
        }
    const bool failed = fflush(f) != 0 || ferror(f);
    const int error = errno;
    fclose(f);
    if (failed)
        throw input_error(list + ": cannot write the list of the proof's parts: " + strerror(error) + ".");
    return true;
}

} // namespace mcis::proof

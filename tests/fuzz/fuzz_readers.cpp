// libFuzzer target: one reader (LAD or binary, chosen at build time) on
// arbitrary bytes. A read either yields a graph the library accepts or a
// message; anything else (a crash, a sanitizer report) is a finding.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mcis/mcis.h"

#ifndef FUZZ_FORMAT
#error "define FUZZ_FORMAT as mcis::file_format::lad or mcis::file_format::binary"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    mcis::read_result r = mcis::read_graph_bytes(bytes, FUZZ_FORMAT, "fuzz");
    if (r.ok) {
        if (r.value.n < 0 || r.value.n > mcis::max_vertices || !r.message.empty())
            abort();
        for (int v = 0; v < r.value.n; v++)
            if (r.value.adjacent(v, v) || (r.value.n < 64 && (r.value.adjacency[v] >> r.value.n) != 0))
                abort();
    } else if (r.message.empty() || r.message.back() != '\n') {
        abort();
    }
    return 0;
}

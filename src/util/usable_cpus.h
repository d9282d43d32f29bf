// The CPUs this process may use: those of its affinity mask (taskset, a
// cpuset, a batch system's binding), capped by its cgroup's CPU quota when
// one is set (docker --cpus, Kubernetes limits). The default worker count
// of every front end; threads beyond it would only take turns.
//
// Invariant: at least 1, at most the affinity mask's count.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace mcis::util {

namespace cpu_detail {

// The quota of cgroup v2's "cpu.max" ("max 100000" or "200000 100000") or
// of v1's cfs files, as a CPU count rounded up; 0 when there is none.
inline unsigned quota_in(const std::string& v2_file, const std::string& v1_dir)
{
    std::ifstream v2(v2_file);
    std::string quota;
    double period = 0;
    if (v2 >> quota >> period)
        return quota == "max" || period <= 0
                   ? 0
                   : static_cast<unsigned>(std::ceil(std::strtod(quota.c_str(), nullptr) / period));
    std::ifstream q(v1_dir + "/cpu.cfs_quota_us"), p(v1_dir + "/cpu.cfs_period_us");
    double us = 0;
    if (q >> us && p >> period && us > 0 && period > 0)
        return static_cast<unsigned>(std::ceil(us / period));
    return 0;
}

// The quota of this process's own cgroup, looked for where cgroup v2 and v1
// mount it (the own path first, then the root, as a container shows it).
inline unsigned cgroup_quota()
{
    std::ifstream groups("/proc/self/cgroup");
    std::string v2_path, v1_path;
    for (std::string line; std::getline(groups, line);) {
        const size_t a = line.find(':'), b = line.find(':', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        const std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",";
        if (line.compare(0, a, "0") == 0 && controllers == ",,")
            v2_path = line.substr(b + 1);
        else if (controllers.find(",cpu,") != std::string::npos)
            v1_path = line.substr(b + 1);
    }
    unsigned least = 0;
    auto take = [&](unsigned q) {
        if (q > 0 && (least == 0 || q < least))
            least = q;
    };
    const std::string root = "/sys/fs/cgroup";
    take(quota_in(root + v2_path + "/cpu.max", root + "/cpu" + v1_path));
    take(quota_in(root + "/cpu.max", root + "/cpu"));
    take(quota_in("", root + "/cpu,cpuacct" + v1_path));
    return least;
}

} // namespace cpu_detail

inline unsigned usable_cpus()
{
    unsigned n = 0;
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        n = static_cast<unsigned>(CPU_COUNT(&set));
    if (n == 0)
        n = std::thread::hardware_concurrency();
    const unsigned quota = cpu_detail::cgroup_quota();
    if (quota > 0)
        n = std::min(n, quota);
    return std::max(n, 1u);
}

} // namespace mcis::util

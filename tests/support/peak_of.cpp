// peak_of REPORT PROGRAM ARGS...: runs PROGRAM with ARGS on this process's
// standard streams and writes "STATUS PEAK_KB" to the file REPORT. The
// kernel starts a forked child's peak at the forking process's resident
// size, so a child forked by the tests' process (hundreds of MB after
// earlier tests) would be charged for it: the tests fork from this one.
#include <cstdio>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    const pid_t child = fork();
    if (child == 0) {
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int raw = 0;
    struct rusage usage {};
    if (child < 0 || wait4(child, &raw, 0, &usage) < 0)
        return 2;
    FILE* out = std::fopen(argv[1], "w");
    if (!out)
        return 2;
    std::fprintf(out, "%d %ld\n", WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw), usage.ru_maxrss);
    return std::fclose(out) == 0 ? 0 : 2;
}

// streams_bench_child PROGRAM ARGS...: runs PROGRAM (a path, or a name
// found on PATH) so that it is killed when the process that started it
// ends, however that ends (a crash included), so a benchmark's cameras,
// relay and decodes never stay behind.
#include <csignal>
#include <cstdio>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: streams_bench_child PROGRAM [ARGS...]\n");
        return 2;
    }
    const pid_t parent = getppid();
    // Kept across the exec below; the parent may already be gone.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        return 1;
    execvp(argv[1], argv + 1);
    perror(argv[1]);
    return 127;
}

/* Runs commands one after another and prints "WALL CPU MAXRSS RC": wall
 * seconds, user and system seconds of them all, the largest resident set
 * among them in KiB, and the first nonzero exit status (0 when all ended
 * well; the commands after a failed one are not run).
 *
 * usage: run_measured CMD... [';' CMD...]...   (a lone ";" separates commands)
 *
 * The peak is measured from here, not from Python: a child's ru_maxrss
 * starts at the resident size of the process that started it, and Python's
 * 14 MiB would hide any smaller peak. This program is about 1 MiB. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <fcntl.h>
#include <unistd.h>

static int run(char **argv)
{
    pid_t pid = fork();
    if (pid < 0) {
        perror("run_measured: fork");
        return 127;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        }
        execvp(argv[0], argv);
        fprintf(stderr, "run_measured: cannot run %s\n", argv[0]);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

int main(int argc, char **argv)
{
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    int rc = 0;
    for (int i = 1; i < argc && rc == 0;) {
        int j = i;
        while (j < argc && strcmp(argv[j], ";") != 0) {
            ++j;
        }
        argv[j < argc ? j : argc] = NULL;
        if (j > i) {
            rc = run(argv + i);
        }
        i = j + 1;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    struct rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    double wall = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    double cpu = (double)usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 +
                 (double)usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
    printf("%.6f %.6f %ld %d\n", wall, cpu, usage.ru_maxrss, rc);
    return 0;
}

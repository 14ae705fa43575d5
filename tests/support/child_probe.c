/* Stands in for a tool the shell starts: appends to $TAVIK_PROBE_RECORD what it
   inherited, as lines "ignored <signals>", "blocked <signals>" (the numbers of
   the signals ignored and blocked on entry) and "fd <n> <target>" for every
   open descriptor above the standard three, then "---". */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static void list(FILE* out, char const* label, int (*has)(int))
{
    fprintf(out, "%s", label);
    for (int s = 1; s < NSIG; ++s) {
        if (has(s))
            fprintf(out, " %d", s);
    }
    fprintf(out, "\n");
}

static int ignored(int s)
{
    struct sigaction now;
    return sigaction(s, NULL, &now) == 0 && now.sa_handler == SIG_IGN;
}

static sigset_t entry_mask;
static int blocked(int s) { return sigismember(&entry_mask, s) == 1; }

int main(void)
{
    sigprocmask(SIG_BLOCK, NULL, &entry_mask);
    /* Looked at before anything of ours is opened. */
    int open_fds[1024];
    int count = 0;
    for (int fd = 3; fd < 1024; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0)
            open_fds[count++] = fd;
    }
    char targets[1024][256];
    for (int i = 0; i < count; ++i) {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", open_fds[i]);
        ssize_t n = readlink(link, targets[i], sizeof targets[i] - 1);
        targets[i][n < 0 ? 0 : n] = '\0';
    }
    char const* record = getenv("TAVIK_PROBE_RECORD");
    if (!record)
        return 1;
    FILE* out = fopen(record, "ae");
    if (!out)
        return 1;
    list(out, "ignored", ignored);
    list(out, "blocked", blocked);
    for (int i = 0; i < count; ++i)
        fprintf(out, "fd %d %s\n", open_fds[i], targets[i]);
    fprintf(out, "---\n");
    return fclose(out) == 0 ? 0 : 1;
}

// without_close_range PROGRAM [ARGS...]: runs PROGRAM as on a kernel that
// lacks close_range (before 5.9): a seccomp filter answers that call with
// ENOSYS, in this process and everything it starts.
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: without_close_range PROGRAM [ARGS...]\n");
        return 2;
    }
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
        std::perror("without_close_range: seccomp");
        return 3;
    }
    // The filter is in place: the call fails as on an older kernel.
    if (syscall(SYS_close_range, 1000000U, 1000000U, 0U) != -1 || errno != ENOSYS) {
        std::fprintf(stderr, "without_close_range: close_range still answers\n");
        return 3;
    }
    execv(argv[1], argv + 1);
    std::perror("without_close_range: exec");
    return 127;
}

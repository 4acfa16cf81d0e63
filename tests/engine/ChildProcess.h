// TChildProcess: a program the test starts, with pipes on its standard
// input, output and error (posix_spawn), what it writes gathered as it
// comes. Ended (killed) with the object at the latest.
#pragma once

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

class TChildProcess {
public:
    using TEnvironment = std::vector<std::pair<std::string, std::string>>;

    TChildProcess() = default;
    ~TChildProcess() { Kill(); }
    TChildProcess(const TChildProcess&) = delete;
    TChildProcess& operator=(const TChildProcess&) = delete;

    // Starts `program` with `args`, in `folder` (this process's own when
    // empty), with this process's environment and `env` over it. False, and
    // Problem() says why, when it could not start.
    bool Start(const std::string& program, const std::vector<std::string>& args,
               const std::string& folder = {}, const TEnvironment& env = {}) {
        Kill();
        m_Output.clear();
        m_Errors.clear();
        m_Problem.clear();
        m_bEnded = false;
        std::signal(SIGPIPE, SIG_IGN); // a write to a program that ended fails, no more
        int in[2], out[2], err[2];
        if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC))
            return Fail("pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        std::vector<std::string> argText{program};
        argText.insert(argText.end(), args.begin(), args.end());
        std::vector<std::string> envText;
        for (char** e = environ; *e; ++e) {
            const std::string_view entry(*e);
            bool replaced = false;
            for (const auto& [name, value] : env)
                replaced = replaced || entry.starts_with(name + "=");
            if (!replaced) envText.emplace_back(entry);
        }
        for (const auto& [name, value] : env)
            envText.push_back(name + "=" + value);
        const std::vector<char*> argv = Pointers(argText), envp = Pointers(envText);
        const int failed =
            ::posix_spawn(&m_Pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        ::close(err[1]);
        m_In = in[1];
        m_Out = out[0];
        m_Err = err[0];
        if (failed) {
            m_Pid = -1;
            CloseAll();
            errno = failed;
            return Fail(program);
        }
        return true;
    }

    pid_t Pid() const { return m_Pid; }
    const std::string& Problem() const { return m_Problem; }
    bool Running() {
        Reap(WNOHANG);
        return m_Pid > 0 && !m_bEnded;
    }

    // To its standard input, whole.
    void Write(std::string_view text) {
        while (m_In >= 0 && !text.empty()) {
            const ssize_t n = ::write(m_In, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            text.remove_prefix(static_cast<size_t>(n));
        }
    }
    void CloseInput() { Close(m_In); }

    // Waits up to `ms` for more of its output or errors; true when some came.
    bool WaitForOutput(int ms) { return Read(ms); }
    // Waits up to `ms` for it to end, gathering what it writes; true when it
    // ended (its pipes read to the end).
    bool WaitForFinished(int ms) {
        const auto deadline = Now() + ms;
        for (;;) {
            const int64_t left = deadline - Now();
            if (m_Out < 0 && m_Err < 0) {
                Reap(0);
                return m_bEnded;
            }
            if (left <= 0) return false;
            Read(static_cast<int>(left));
        }
    }
    // What it wrote since the last look.
    std::string TakeOutput() { return std::exchange(m_Output, {}); }
    std::string TakeErrors() { return std::exchange(m_Errors, {}); }
    // Once ended: whether it exited by itself (not by a signal), and its status.
    bool ExitedNormally() const { return m_bEnded && WIFEXITED(m_nStatus); }
    int ExitCode() const { return ExitedNormally() ? WEXITSTATUS(m_nStatus) : -1; }

    void Kill() {
        if (m_Pid > 0 && !m_bEnded) {
            ::kill(m_Pid, SIGKILL);
            Reap(0);
        }
        CloseAll();
    }

private:
    static std::vector<char*> Pointers(std::vector<std::string>& texts) {
        std::vector<char*> p;
        for (std::string& t : texts)
            p.push_back(t.data());
        p.push_back(nullptr);
        return p;
    }
    static int64_t Now() {
        timespec t{};
        ::clock_gettime(CLOCK_MONOTONIC, &t);
        return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
    }
    bool Fail(const std::string& what) {
        m_Problem = what + ": " + std::strerror(errno);
        return false;
    }
    void Reap(int flags) {
        if (m_Pid <= 0 || m_bEnded) return;
        int status = 0;
        pid_t r;
        do
            r = ::waitpid(m_Pid, &status, flags);
        while (r < 0 && errno == EINTR);
        if (r == m_Pid) {
            m_nStatus = status;
            m_bEnded = true;
        }
    }
    // Polls both pipes for up to `ms`; reads what came; closes a pipe at its end.
    bool Read(int ms) {
        pollfd fds[2] = {{m_Out, POLLIN, 0}, {m_Err, POLLIN, 0}};
        if (m_Out < 0 && m_Err < 0) return false;
        const int n = ::poll(fds, 2, ms);
        if (n <= 0) return false;
        bool got = false;
        got |= Drain(fds[0], m_Out, m_Output);
        got |= Drain(fds[1], m_Err, m_Errors);
        return got;
    }
    static bool Drain(const pollfd& p, int& fd, std::string& into) {
        if (fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR))) return false;
        char buffer[65536];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<size_t>(n));
            return true;
        }
        if (n == 0 || errno != EINTR) Close(fd);
        return false;
    }
    static void Close(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    void CloseAll() {
        Close(m_In);
        Close(m_Out);
        Close(m_Err);
    }

    pid_t m_Pid = -1;
    int m_In = -1, m_Out = -1, m_Err = -1;
    bool m_bEnded = false;
    int m_nStatus = 0;
    std::string m_Output, m_Errors, m_Problem;
};

// The tests' own bus servers end with the test process, however it ends: a
// test stopped by a sanitizer must not leave servers running on the machine.
#include "NatsServer.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Gone, or a zombie waiting for whoever adopted it to reap it.
bool Ended(pid_t pid) {
    if (kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

TEST(TestServers, ServersEndWhenTheTestAborts) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t test = fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // A test process that starts a server and then aborts, as a
        // sanitizer's stop does: no destructor runs.
        close(pipeFds[0]);
        testbus::NatsServer server;
        const pid_t pid = server.Pid();
        [[maybe_unused]] ssize_t n = write(pipeFds[1], &pid, sizeof pid);
        std::abort();
    }
    close(pipeFds[1]);
    pid_t server = 0;
    const ssize_t got = read(pipeFds[0], &server, sizeof server);
    close(pipeFds[0]);
    int status = 0;
    waitpid(test, &status, 0);
    ASSERT_EQ(got, ssize_t(sizeof server)) << "the server did not start";
    EXPECT_TRUE(WIFSIGNALED(status));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!Ended(server) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(Ended(server)) << "nats-server " << server << " outlived its test";
    if (!Ended(server)) kill(server, SIGKILL);
}

} // namespace

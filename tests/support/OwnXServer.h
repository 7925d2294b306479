#pragma once
// An X server of the test's own (Xvfb), which the test may kill under a
// program or a window: the server of the test run is never touched.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace quern::testing {

class OwnXServer {
public:
    // `startSeconds` only guards against a server that never says it is up.
    explicit OwnXServer(int startSeconds = 240)
    {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            // The server writes its display number to descriptor 3.
            dup2(pipeEnds[1], 3);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDOUT_FILENO);
            dup2(quiet, STDERR_FILENO);
            execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x720x24", "-nolisten", "tcp",
                static_cast<char*>(nullptr));
            _exit(127);
        }
        close(pipeEnds[1]);
        std::string number;
        pollfd readable { pipeEnds[0], POLLIN, 0 };
        char c = 0;
        while (m_pid > 0 && poll(&readable, 1, startSeconds * 1000) == 1 && read(pipeEnds[0], &c, 1) == 1
            && c != '\n')
            number += c;
        close(pipeEnds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }
    ~OwnXServer() { kill(); }
    OwnXServer(const OwnXServer&) = delete;
    OwnXServer& operator=(const OwnXServer&) = delete;

    // Empty when the server did not start.
    const std::string& display() const { return m_display; }
    void kill()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

} // namespace quern::testing

#pragma once
// Writing where the reader has gone: `fd` of a child process becomes a pipe
// (or a socket) whose other end is closed before anything is written, the
// broken-pipe signal at its default action, and `in_child` runs there (it
// may block the signal first, as the code under test's threads do). The
// child then unblocks the signal, so one left pending ends it too, and exits
// with 7. Returns whether it did: the writes lost their bytes, not the process.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace testsupport {

inline bool survives_writing_to_gone_reader(int fd, bool socket, const std::function<void()>& in_child) {
    int ends[2];
    if ((socket ? ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) : ::pipe(ends)) != 0) return false;
    ::close(ends[0]);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        ::dup2(ends[1], fd);
        ::close(ends[1]);
        ::signal(SIGPIPE, SIG_DFL);
        in_child();
        sigset_t pipe_set;
        sigemptyset(&pipe_set);
        sigaddset(&pipe_set, SIGPIPE);
        ::pthread_sigmask(SIG_UNBLOCK, &pipe_set, nullptr);
        ::_exit(7);
    }
    ::close(ends[1]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 7;
}

}  // namespace testsupport

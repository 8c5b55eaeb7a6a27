/*
 * Forks and executes the program with a pipe on each output stream, and lets drain() move whatever
 * is waiting into out_ and err_. Nothing reads in the background: the buffers grow only inside
 * wait(), wait_for_output(), out() and err(), so a child that fills a pipe blocks until one of
 * them runs. Once wait() has reaped the child, exited_ keeps terminate() and the destructor from
 * signalling a pid the system may have reused.
 */
#pragma once
// Runs a program as a child process with its own working directory, collects
// its standard output and error, and makes sure it is gone at the end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class Subprocess {
public:
    Subprocess(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
        int out[2], err[2];
        // Close-on-exec drops the original pipe ends in the new program, while the copies dup2
        // makes on 1 and 2 lack the flag and survive.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork");
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            // A failed chdir or exec does not reach the constructor's caller; it shows up as exit
            // status 127 from wait().
            if (::chdir(cwd.c_str()) != 0) ::_exit(127);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_fd_ = out[0];
        err_fd_ = err[0];
    }
    ~Subprocess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            int st;
            ::waitpid(pid_, &st, 0);
        }
        if (out_fd_ >= 0) ::close(out_fd_);
        if (err_fd_ >= 0) ::close(err_fd_);
    }
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    // Waits for the child to exit; returns its exit status, or -1 on timeout
    // or when a signal ended it.
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited_) {
            // Draining while waiting keeps the child from blocking on a full pipe, and its 20 ms
            // poll paces the loop.
            drain(20);
            int st;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
                break;
            }
            // The child keeps running after a timeout, so wait() may be called again.
            if (std::chrono::steady_clock::now() > deadline) return -1;
        }
        drain(0);
        return status_;
    }

    // Reads output until `needle` appears in standard output, or the timeout.
    bool wait_for_output(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (out_.find(needle) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            drain(20);
        }
        return true;
    }

    void terminate() {
        if (pid_ > 0 && !exited_) ::kill(pid_, SIGTERM);
    }

    pid_t pid() const { return pid_; }
    const std::string& out() {
        drain(0);
        return out_;
    }
    const std::string& err() {
        drain(0);
        return err_;
    }

private:
    // Waits up to timeout_ms for either pipe, then does one read of at most 65536 bytes from each
    // ready one. POLLHUP is accepted as well because a closed pipe can still hold unread bytes.
    void drain(int timeout_ms) {
        pollfd fds[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
        if (::poll(fds, 2, timeout_ms) <= 0) return;
        char buf[65536];
        for (int i = 0; i < 2; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) (i == 0 ? out_ : err_).append(buf, static_cast<size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int out_fd_ = -1, err_fd_ = -1;
    bool exited_ = false;
    int status_ = -1;
    std::string out_, err_;
};

}  // namespace testsupport

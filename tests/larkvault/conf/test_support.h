#pragma once
// Temporary directories, captured log lines and child processes for the
// configuration tests.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "larkvault/log/log.h"

namespace larkvault::conf::testing {

class TempDir {
public:
    TempDir() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "lvconf-XXXXXX").string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(std::string_view rel) const { return path_ + "/" + std::string(rel); }
    // Creates rel (and its parent directories) holding content.
    void Write(std::string_view rel, std::string_view content) const {
        const std::filesystem::path p = *this / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
    }
    void MakeDir(std::string_view rel) const { std::filesystem::create_directories(*this / rel); }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Captures the log lines written while it lives, into an in-memory file that
// child processes share.
class LogCapture {
public:
    LogCapture() : fd_(memfd_create("log", 0)) { log::SetOutputForTesting(fd_); }
    ~LogCapture() {
        log::SetOutputForTesting(STDOUT_FILENO);
        ::close(fd_);
    }
    std::string Raw() const {
        std::string out;
        char buf[65536];
        for (off_t at = 0;;) {
            const ssize_t n = ::pread(fd_, buf, sizeof buf, at);
            if (n <= 0) return out;
            out.append(buf, static_cast<std::size_t>(n));
            at += n;
        }
    }
    // Each line as "TAG message", the location cut out; a line that is not a
    // well-formed log line is kept whole, so it shows in a failure.
    std::vector<std::string> Lines() const {
        std::vector<std::string> out;
        const std::string raw = Raw();
        std::size_t start = 0;
        for (std::size_t end; (end = raw.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = raw.substr(start, end - start);
            const auto message = Message(line);
            out.push_back(message ? line.substr(7, 3) + " " + *message : "malformed: " + line);
        }
        if (start < raw.size()) out.push_back("unterminated: " + raw.substr(start));
        return out;
    }

private:
    // What follows "vivar [TAG] …tail:LINE: ", if the line has that shape.
    static std::optional<std::string> Message(const std::string& line) {
        if (line.compare(0, 7, "vivar [") != 0 || line.size() < 15) return std::nullopt;
        const std::string tag = line.substr(7, 3);
        if (tag != "DBG" && tag != "INF" && tag != "WRN" && tag != "ERR") return std::nullopt;
        if (line.compare(10, 5, "] \xE2\x80\xA6") != 0) return std::nullopt;
        std::size_t at = line.find(':', 15);
        if (at == std::string::npos) return std::nullopt;
        const std::size_t digits = ++at;
        while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
        if (at == digits || line.compare(at, 2, ": ") != 0) return std::nullopt;
        return line.substr(at + 2);
    }

    int fd_;
};

// Runs body in a child process and returns its exit status (-1 when it did
// not exit normally).
inline int RunInChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace larkvault::conf::testing

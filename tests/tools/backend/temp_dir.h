/*
 * Gives each test a directory of its own, with helpers that write and read whole files as raw
 * bytes.
 */
#pragma once
// A fresh directory under /tmp, removed with everything in it at the end.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace backend_test {

class TempDir {
public:
    TempDir() {
        // mkdtemp writes the final name over the X's, so it needs a modifiable string.
        std::string tmpl = (std::filesystem::temp_directory_path() / "lv-backend-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        // With an error code remove_all reports failure instead of throwing from a destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace backend_test

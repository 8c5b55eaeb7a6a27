/*
 * Builds a throwaway directory tree on disk and removes it again when the object dies. The
 * constructor makes the directories first, then files, links and the pipe, and stamps fixed times
 * last, since later writes would move them. Some files sit in base, beside root rather than under
 * it, so that a test can tell the two apart.
 */
#include "resource_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fstest {
namespace {

void put(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out << data;
    if (!out) throw std::runtime_error("cannot write " + path);
}

// Sets access and modification time to whole seconds, the resolution of an HTTP date, and stamps a
// link itself rather than its target.
void set_mtime(const std::string& path, std::time_t t) {
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
        throw std::runtime_error("cannot set time of " + path);
}

}  // namespace

ResourceTree::ResourceTree() {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/lv-fileserver-XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    base = tmpl;
    root = base + "/R";
    namespace fs = std::filesystem;
    // The empty entry creates root itself; create_directory makes one level at a time, so parents
    // precede children.
    for (const char* d : {"", "/css", "/withindex", "/empty", "/list", "/list/a", "/etc", "/dir:colon"})
        fs::create_directory(root + d);

    put(root + "/css/app.css", "body{}\n");
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += char('0' + i % 10);
    put(root + "/hundred.txt", hundred);
    put(root + "/withindex/index.html", "<h1>idx</h1>\n");
    put(root + "/etc/passwd", "inside\n");
    put(root + "/.hidden", "secret\n");
    put(root + "/a:b", "colon\n");
    put(root + "/what?.txt", "question\n");
    put(root + "/README", "plain text without a type\n");
    // The explicit length, here 16, keeps the embedded zero bytes; a plain C string would end at
    // the first.
    put(root + "/image", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    put(root + "/epoch.txt", "old\n");
    put(root + "/locked.txt", "locked\n");
    ::chmod((root + "/locked.txt").c_str(), 0);
    for (const char* n : {"b.txt", "a-b", "Z", ".dot", "x?y#z", "p:q", "<&>'\""}) put(root + "/list/" + n, "");
    fs::create_directory_symlink("a", root + "/list/linkdir");
    fs::create_symlink("css/app.css", root + "/link_in.css");
    fs::create_symlink("../outside.txt", root + "/link_out.txt");
    fs::create_symlink("loop", root + "/loop");
    if (::mkfifo((root + "/fifo").c_str(), 0644) != 0) throw std::runtime_error("mkfifo");
    put(base + "/outside.txt", "out\n");
    put(base + "/secret.txt", "SECRET\n");
    put(base + "/favicon.ico", std::string("\0\0\1\0\1\0icon", 10));

    set_mtime(root + "/css/app.css", kModTime);
    set_mtime(root + "/hundred.txt", kModTime);
    set_mtime(root + "/epoch.txt", 0);
    set_mtime(root + "/list", kModTime);
}

ResourceTree::~ResourceTree() {
    // With an error_code, remove_all reports a failure without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
}

}  // namespace fstest

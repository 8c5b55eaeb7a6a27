/*
 * Keeps uploads on disk, moving each from tmp/ into place by rename. begin() makes an Upload that
 * owns a descriptor and its temporary file, write() fills it, and commit() takes both over, picks
 * an id and puts the content in place before the record. Lookups go through the record, so content
 * without one is not found. The mutex covers id choice and record access, while the content is
 * received and synced outside it.
 */
#include "backend/storage.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "backend/ids.h"

namespace backend {

namespace fs = std::filesystem;

namespace {

std::string errno_text(const char* what, const fs::path& p) {
    return std::string(what) + " " + p.string() + ": " + std::strerror(errno);
}

}  // namespace

Storage::Storage(fs::path dir) : dir_(std::move(dir)) {}

bool Storage::open(std::string& error) {
    std::error_code ec;
    for (const char* sub : {"files", "meta", "tmp"}) {
        fs::create_directories(dir_ / sub, ec);
        if (ec) {
            error = "cannot create " + (dir_ / sub).string() + ": " + ec.message();
            return false;
        }
    }
    for (const auto& entry : fs::directory_iterator(dir_ / "tmp", ec)) fs::remove(entry.path(), ec);
    return true;
}

fs::path Storage::content_path(std::string_view id) const { return dir_ / "files" / std::string(id); }

fs::path Storage::meta_path(std::string_view id) const { return dir_ / "meta" / (std::string(id) + ".json"); }

// The process id and the shared counter keep names apart, and begin() creates with O_EXCL, so a
// name that exists after all is an error and is not overwritten.
fs::path Storage::temp_name() const {
    static std::atomic<unsigned long> counter{0};
    return dir_ / "tmp" / (std::to_string(::getpid()) + "-" + std::to_string(++counter) + "-" + new_id());
}

// A non-negative fd_ marks ownership. The source gets -1 so that its destructor neither closes the
// descriptor nor unlinks the file now held here.
Upload::Upload(Upload&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)), size_(o.size_) { o.fd_ = -1; }

Upload& Upload::operator=(Upload&& o) noexcept {
    if (this != &o) {
        discard();
        fd_ = o.fd_;
        path_ = std::move(o.path_);
        size_ = o.size_;
        o.fd_ = -1;
    }
    return *this;
}

Upload::~Upload() { discard(); }

void Upload::discard() {
    if (fd_ < 0) return;
    ::close(fd_);
    ::unlink(path_.c_str());
    fd_ = -1;
}

bool Upload::write(std::string_view bytes, std::string& error) {
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // The call may take fewer bytes than asked: if it takes 60 of 100, the next round starts
        // at byte 60 with 40 left.
        ssize_t n = ::write(fd_, at, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = errno_text("cannot write", path_);
            return false;
        }
        at += n;
        left -= static_cast<std::size_t>(n);
        size_ += static_cast<std::uint64_t>(n);
    }
    return true;
}

std::optional<Upload> Storage::begin(std::string& error) const {
    Upload up;
    up.path_ = temp_name();
    up.fd_ = ::open(up.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (up.fd_ < 0) {
        error = errno_text("cannot create", up.path_);
        return std::nullopt;
    }
    return up;
}

std::optional<fs::path> Storage::write_temp(std::string_view data, std::string& error) const {
    auto up = begin(error);
    if (!up || !up->write(data, error)) return std::nullopt;
    fs::path p = up->path_;
    int fd = up->fd_;
    up->fd_ = -1;  // from here on this function cleans up
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        error = errno_text("cannot finish", p);
        ::unlink(p.c_str());
        return std::nullopt;
    }
    return p;
}

// Also replaces an existing record: rename() swaps the name in one step, so a reader finds the old
// record or the new one, not a half-written mix. Callers hold mu_, which is not recursive, so
// neither this nor read_meta() may lock it.
bool Storage::write_meta(const Record& r, std::string& error) const {
    auto tmp = write_temp(metadata_json(r), error);
    if (!tmp) return false;
    if (::rename(tmp->c_str(), meta_path(r.id).c_str()) != 0) {
        error = errno_text("cannot move into place", meta_path(r.id));
        ::unlink(tmp->c_str());
        return false;
    }
    return true;
}

std::optional<Record> Storage::read_meta(std::string_view id) const {
    std::ifstream in(meta_path(id), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    auto r = parse_metadata(text.str());
    // A record found under another id's file name counts as absent.
    if (!r || r->id != id) return std::nullopt;
    return r;
}

std::optional<Record> Storage::put(std::string_view data, Record r, std::int64_t now, std::string& error) {
    auto up = begin(error);
    if (!up || !up->write(data, error)) return std::nullopt;
    return commit(*up, std::move(r), now, error);
}

std::optional<Record> Storage::commit(Upload& up, Record r, std::int64_t now, std::string& error) {
    if (!up.open()) {
        error = "the upload was already finished";
        return std::nullopt;
    }
    // Syncing comes before the rename so that the bytes are on disk before they get their final
    // name. Until fd_ is cleared below, a failure leaves the file to the Upload, whose destructor
    // removes it.
    if (::fsync(up.fd_) != 0) {
        error = errno_text("cannot finish", up.path_);
        return std::nullopt;
    }
    const fs::path tmp = up.path_;
    const int fd = up.fd_;
    up.fd_ = -1;  // from here on this function cleans up
    if (::close(fd) != 0) {
        error = errno_text("cannot finish", tmp);
        ::unlink(tmp.c_str());
        return std::nullopt;
    }
    r.file_size = up.size_;
    r.date_upload = now;
    r.date_last_view = 0;
    r.views = 0;
    std::lock_guard lock(mu_);
    std::error_code ec;
    do {
        // Either file makes an id taken, since a run that stops between the two steps below leaves
        // content without a record. The lock is held until both are in place, so two commits here
        // cannot settle on one id.
        r.id = new_id();
    } while (fs::exists(meta_path(r.id), ec) || fs::exists(content_path(r.id), ec));
    if (::rename(tmp.c_str(), content_path(r.id).c_str()) != 0) {
        error = errno_text("cannot move into place", content_path(r.id));
        ::unlink(tmp.c_str());
        return std::nullopt;
    }
    if (!write_meta(r, error)) {
        ::unlink(content_path(r.id).c_str());
        return std::nullopt;
    }
    return r;
}

std::optional<Record> Storage::get(std::string_view id) const {
    if (!valid_id(id)) return std::nullopt;
    std::lock_guard lock(mu_);
    return read_meta(id);
}

bool Storage::remove(std::string_view id) {
    if (!valid_id(id)) return false;
    std::lock_guard lock(mu_);
    std::error_code ec;
    if (!fs::remove(meta_path(id), ec)) return false;
    fs::remove(content_path(id), ec);
    return true;
}

std::optional<Record> Storage::count_view(std::string_view id, std::int64_t now) {
    if (!valid_id(id)) return std::nullopt;
    std::lock_guard lock(mu_);
    // Reading and writing back share one lock; otherwise two views at once could both read 5 and
    // both store 6.
    auto r = read_meta(id);
    if (!r) return std::nullopt;
    ++r->views;
    r->date_last_view = now;
    std::string error;
    if (!write_meta(*r, error)) return std::nullopt;
    return r;
}

}  // namespace backend

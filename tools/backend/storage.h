#pragma once
// Uploaded files and their metadata in a data directory:
//   <dir>/files/<id>       the bytes
//   <dir>/meta/<id>.json   the record; written last, so a file counts as
//                          stored only once both are complete
//   <dir>/tmp/             uploads being written, renamed into place when done
// Only identifiers that pass valid_id() are ever turned into paths.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "backend/record.h"

namespace backend {

// A file being received: its bytes go to a fresh file in tmp/ as they
// arrive. Unless Storage::commit() moves it into place, the temporary file is
// removed when the Upload goes.
class Upload {
public:
    Upload() = default;
    Upload(Upload&& o) noexcept;
    Upload& operator=(Upload&& o) noexcept;
    Upload(const Upload&) = delete;
    Upload& operator=(const Upload&) = delete;
    ~Upload();

    bool write(std::string_view bytes, std::string& error);
    std::uint64_t size() const { return size_; }
    bool open() const { return fd_ >= 0; }

private:
    friend class Storage;
    void discard();
    int fd_ = -1;
    std::filesystem::path path_;
    std::uint64_t size_ = 0;
};

class Storage {
public:
    explicit Storage(std::filesystem::path dir);

    // Creates the directories and removes temporary files that a previous
    // run left behind. False with a reason when the directory is unusable.
    bool open(std::string& error);

    // Starts receiving a file. Nothing when no temporary file can be made.
    std::optional<Upload> begin(std::string& error) const;
    // Stores the received file under a fresh identifier. `r` gives the name,
    // type, description and days; the id, size, times and views are set here.
    std::optional<Record> commit(Upload& upload, Record r, std::int64_t now, std::string& error);
    // The same for bytes at hand.
    std::optional<Record> put(std::string_view data, Record r, std::int64_t now, std::string& error);

    // The record of a stored file, or nothing (also for invalid ids).
    std::optional<Record> get(std::string_view id) const;

    // Deletes a stored file: its metadata first, so it stops counting as
    // stored at once, then its bytes. False when there was no such file.
    bool remove(std::string_view id);

    // Counts one view and returns the updated record.
    std::optional<Record> count_view(std::string_view id, std::int64_t now);

    // Where the bytes of a stored file lie. `id` must be valid.
    std::filesystem::path content_path(std::string_view id) const;

    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path meta_path(std::string_view id) const;
    // Writes `data` to a fresh file in tmp/ and syncs it; returns its path.
    std::optional<std::filesystem::path> write_temp(std::string_view data, std::string& error) const;
    std::filesystem::path temp_name() const;
    bool write_meta(const Record& r, std::string& error) const;
    std::optional<Record> read_meta(std::string_view id) const;

    std::filesystem::path dir_;
    mutable std::mutex mu_;  // guards choosing ids and rewriting metadata
};

}  // namespace backend

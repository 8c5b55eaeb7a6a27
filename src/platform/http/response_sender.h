#pragma once
// The ResponseWriter of a server connection: applies the answer defaults
// (status 200, Date, a sniffed Content-Type, Content-Length when the whole
// answer is known, chunked or close-delimited streaming otherwise) and writes
// through a blocking Sink.
#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/http/request.h"
#include "platform/http/response_writer.h"

namespace platform::http {

// What becomes of the connection, decided just before an answer's header
// goes out (the request body's leftovers are settled then).
struct HeaderDecision {
    bool close = false;           // the connection ends after this answer
    bool announce_close = false;  // and the header says so, whatever the version
    bool abandon = false;         // the sink answered in its place: this answer is dropped
};

class Sink {
public:
    virtual ~Sink() = default;
    // `answer_closes`: this answer ends the connection as it stands (the
    // request or the handler asked so, or its body runs to the close).
    virtual HeaderDecision before_header(bool answer_closes) {
        (void)answer_closes;
        return {};
    }
    // Each returns false once the peer is gone; the answer is then abandoned.
    virtual bool send(struct iovec* iov, int count) = 0;
    virtual bool send_file(int fd, std::uint64_t offset, std::uint64_t count) = 0;
    // Like send, for bytes a send_file follows at once: a socket sink holds
    // them back so that they share a segment with the file's first bytes.
    virtual bool send_before_file(struct iovec* iov, int count) { return send(iov, count); }
};

class ResponseSender final : public ResponseWriter {
public:
    // Body bytes held back before the header goes out, so that small answers
    // get a Content-Length.
    static constexpr std::size_t kBufferBytes = 2048;
    // Body bytes gathered per send once the header has gone out.
    static constexpr std::size_t kStreamBytes = 16 * 1024;

    // `keep_alive`: whether the request lets the connection carry another one.
    ResponseSender(Sink& sink, const Request& req, bool keep_alive);

    Headers& header() override;
    void write_header(int status) override;
    bool write(std::string_view data) override;
    bool send_file(int fd, std::uint64_t offset, std::uint64_t count) override;
    bool flush() override;
    bool header_written() const override { return status_ != 0; }
    int status() const override { return status_; }

    // Completes the answer once the handler has returned. True when the
    // connection may carry another request.
    bool finish();

    // True once a write failed (the peer is gone).
    bool broken() const { return broken_; }

private:
    void commit(bool done, std::string_view more);
    bool emit(std::string_view more, bool last, bool file_follows = false);
    std::string sniff(std::string_view more) const;

    Sink& sink_;
    int version_;
    bool is_head_;
    bool close_after_;
    int status_ = 0;
    bool committed_ = false;
    bool chunked_ = false;
    bool broken_ = false;
    bool headers_restored_ = true;
    bool has_declared_length_ = false;
    bool body_allowed_ = true;
    std::uint64_t declared_length_ = 0;
    std::uint64_t written_ = 0;
    Headers headers_;   // what header() hands out
    Headers sent_;      // the snapshot taken by write_header
    std::string out_;   // header bytes not yet sent
    std::string body_;  // body bytes not yet sent
};

// Canonical form of a header name: "content-type" -> "Content-Type". Names
// that are not tokens are left as they are.
std::string canonical_header_key(std::string_view name);

}  // namespace platform::http

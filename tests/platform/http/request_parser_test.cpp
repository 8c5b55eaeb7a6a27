/*
 * Runs fixed byte strings through the scan for the end of a request head and through the chunked
 * body decoder, checking where each stops, what it delivers and how it ends. Both carry state from
 * call to call, the scan in an offset the caller keeps and the decoder in itself, so every pass
 * starts from a zero offset or a new decoder. Several tables go in whole and again in pieces, and
 * both ways must agree. Feeding goes on only while the status is need_more.
 */
#include "platform/http/request_parser.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::http::ChunkedDecoder;
using platform::http::find_head_end;

TEST(FindHeadEnd, FindsTheEmptyLineWhateverTheLineEnds) {
    struct Case {
        std::string data;
        // Offset just past the empty line, or 0 while there is none: the first row has 16 + 9 + 2
        // = 27 bytes before "rest".
        std::size_t end;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\nrest", 27},
        {"GET / HTTP/1.1\nHost: x\n\nrest", 24},
        {"GET / HTTP/1.1\r\nHost: x\n\r\nrest", 26},
        {"GET / HTTP/1.1\r\nHost: x\r\n", 0},
        {"\r\nGET", 2},  // an empty first line ends the block (and is refused)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        std::size_t scan = 0;
        EXPECT_EQ(find_head_end(c.data, scan), c.end);
        // Fed a byte at a time, with the scan position kept, the result is the same.
        std::size_t incremental = 0, pos = 0;
        // Every prefix begins at the same byte, so the offset in pos stays valid as the data
        // grows. The row without an empty line runs through all its prefixes and stays at 0.
        for (std::size_t n = 1; n <= c.data.size() && incremental == 0; ++n)
            incremental = find_head_end(std::string_view(c.data).substr(0, n), pos);
        EXPECT_EQ(incremental, c.end);
    }
}

struct ChunkCase {
    std::string data;
    ChunkedDecoder::Status status;
    // What was delivered by the time decoding stopped; an error does not take back earlier bytes.
    std::string body;
};

TEST(ChunkedDecoder, DecodesAlikeInOnePieceAndByteByByte) {
    using S = ChunkedDecoder::Status;
    // The row of 17 hex digits is 2^64, one more than 64 bits can hold. In the last row 5 + 6 = 11
    // passes the limit of 10, so the second size line is refused before any of its data is
    // delivered.
    const ChunkCase cases[] = {
        {"3\r\nabc\r\n0\r\n\r\n", S::done, "abc"},
        {"3;name=value\r\nabc\r\n2 \r\nde\r\n0\r\n\r\n", S::done, "abcde"},
        {"3\nabc\r\n0\n\n", S::error, ""},  // a bare LF ends no chunk line
        {"A\r\n0123456789\r\n0\r\nX-Trailer: 1\r\n\r\n", S::done, "0123456789"},
        {"3\r\nabc\r\n", S::need_more, "abc"},
        {"zz\r\n", S::error, ""},
        {"\r\n", S::error, ""},
        {"3\r\nabcX", S::error, "abc"},
        {"3\r\nabc\n0\r\n\r\n", S::error, "abc"},
        {"10000000000000000\r\n", S::error, ""},
        {"5\r\nabcde\r\n6\r\nfghijk\r\n0\r\n\r\n", S::too_large, "abcde"},  // limit 10
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        ChunkedDecoder whole(10);
        std::string body;
        std::size_t used = 0;
        EXPECT_EQ(whole.feed(c.data, &body, used), c.status);
        EXPECT_EQ(body, c.body);

        ChunkedDecoder bytewise(10);
        std::string body2;
        S st = S::need_more;
        // The step is one byte whatever `used` says, so the decoder has to take in each byte while
        // it needs more.
        for (std::size_t i = 0; i < c.data.size() && st == S::need_more; ++i)
            st = bytewise.feed(std::string_view(c.data).substr(i, 1), &body2, used);
        EXPECT_EQ(st, c.status);
        EXPECT_EQ(body2, c.body);
    }
}

TEST(ChunkedDecoder, TrailerLinesEndInCrlf) {
    using S = ChunkedDecoder::Status;
    const struct {
        std::string trailer;  // after the last chunk, "0\r\n"
        S status;
    } cases[] = {
        {"\r\n", S::done},        {"X: y\r\n\r\n", S::done},     {"X: y\r\nZ: w\r\n\r\n", S::done},
        {"\n", S::error},         {"X: y\n\n", S::error},        {"X: y\r\n\n", S::error},
        {"X: y\n\r\n", S::error}, {"X: a\rb\r\n\r\n", S::error}, {"\r\r\n", S::error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trailer);
        // A next request follows the trailer, so a decoder that reads too far shows up in `used`.
        // With the plain "\r\n" trailer the body ends at 9 + 2 = 11.
        const std::string data = "1\r\na\r\n0\r\n" + c.trailer + "GET / HTTP/1.1\r\n";
        ChunkedDecoder whole(100);
        std::size_t used = 0;
        // A null body decodes without storing the data.
        S st = whole.feed(data, nullptr, used);
        EXPECT_EQ(st, c.status);
        if (st == S::done) {
            EXPECT_EQ(data.substr(used), "GET / HTTP/1.1\r\n");
        }

        ChunkedDecoder bytewise(100);
        st = S::need_more;
        for (std::size_t i = 0; i < data.size() && st == S::need_more; ++i)
            st = bytewise.feed(std::string_view(data).substr(i, 1), nullptr, used);
        EXPECT_EQ(st, c.status);
    }
}

TEST(ChunkedDecoder, ASizeLineIsRefusedOnce4KiBOfItAreHere) {
    using S = ChunkedDecoder::Status;
    const std::string ext4093(4093, 'e');  // "1;" and these: 4,095 bytes
    const struct {
        std::string data;
        S status;
    } cases[] = {
        {"1;" + ext4093.substr(2) + "\r\na\r\n0\r\n\r\n", S::done},  // 4,095 bytes with its CRLF
        {"1;" + ext4093.substr(1) + "\r\na\r\n0\r\n\r\n", S::error},  // 4,096 with its CRLF
        {"1;" + ext4093, S::need_more},                                    // 4,095 without its end: it may come
        {"1;" + ext4093 + "\r", S::error},                                // 4,096 without its LF
        {"1;" + ext4093 + "e", S::error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data.size());
        // In steps of 1000 the 4,096th byte falls in the fifth piece, so the length of the line
        // has to be counted across calls.
        for (std::size_t piece : {c.data.size(), std::size_t(1000)}) {
            ChunkedDecoder d(100);
            std::size_t used = 0;
            S st = S::need_more;
            for (std::size_t at = 0; at < c.data.size() && st == S::need_more; at += piece)
                st = d.feed(std::string_view(c.data).substr(at, piece), nullptr, used);
            EXPECT_EQ(st, c.status);
            if (st == S::error) {
                EXPECT_EQ(d.error(), "chunk size line too long");
            }
        }
    }
}

TEST(ChunkedDecoder, GivesNoMoreThanAskedAndGoesOnFromThere) {
    const std::string data = "5\r\nhello\r\n3\r\nabc\r\n0\r\n\r\nGET";
    ChunkedDecoder d(100);
    std::string body;
    std::size_t at = 0;
    // Eight body bytes at two a call need at least four calls; the bound of 20 makes a decoder
    // that stands still fail the test, not hang it.
    for (int calls = 0; calls < 20; ++calls) {
        std::size_t used = 0, before = body.size();
        auto st = d.feed(std::string_view(data).substr(at), &body, used, 2);
        // `used` counts size lines and line ends too, so it can exceed the two body bytes.
        at += used;
        EXPECT_LE(body.size() - before, 2u);
        if (st == ChunkedDecoder::Status::done) break;
        ASSERT_EQ(st, ChunkedDecoder::Status::need_more);
        // Here need_more means the limit was reached, not that input ran out.
        EXPECT_LT(at, data.size()) << "stopped for its limit with input left";
    }
    EXPECT_EQ(body, "helloabc");
    EXPECT_EQ(data.substr(at), "GET");
}

TEST(ChunkedDecoder, StopsAtTheEndOfTheBody) {
    ChunkedDecoder d(100);
    std::string body;
    std::size_t used = 0;
    std::string data = "1\r\na\r\n0\r\n\r\nGET / HTTP/1.1\r\n";
    EXPECT_EQ(d.feed(data, &body, used), ChunkedDecoder::Status::done);
    EXPECT_EQ(data.substr(used), "GET / HTTP/1.1\r\n");
}

}  // namespace

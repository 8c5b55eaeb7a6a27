/*
 * Checks the streaming reader for multipart forms. The reader is fed a body in pieces and reports
 * a part's head, its data and its end through three callbacks, and finish then tells whether the
 * form was complete. A helper collects these calls into a list, so the same body can be cut at
 * many sizes and compared. Further tests bound the memory held between pieces and stop the reading
 * from a callback.
 */
#include "backend/multipart.h"

#include <gtest/gtest.h>

namespace {

using backend::form_boundary;
using backend::FormPart;
using backend::FormReader;

// One part as the callbacks reported it; complete is set when the end callback runs, so a part cut
// off midway stays false.
struct ReadPart {
    FormPart head;
    std::string body;
    bool complete = false;
};

struct Outcome {
    bool ok = false;
    std::string error;
    std::vector<ReadPart> parts;
};

// Reads `body` fed in pieces of `piece` bytes (0: all at once).
Outcome read_form(std::string_view body, std::string_view boundary, std::size_t piece = 0) {
    Outcome out;
    // The callbacks return true to go on. A part's head comes before its data, so the data and end
    // callbacks can use the last part in the list.
    FormReader form(boundary, {[&](const FormPart& p) {
                                   out.parts.push_back({p, "", false});
                                   return true;
                               },
                               [&](std::string_view d) {
                                   // Data may come in several calls for one part, so it is
                                   // appended.
                                   out.parts.back().body += d;
                                   return true;
                               },
                               [&] {
                                   out.parts.back().complete = true;
                                   return true;
                               }});
    // The step must not be 0. For an empty body the loop does not run at all and finish alone
    // decides.
    if (piece == 0) piece = body.size() ? body.size() : 1;
    out.ok = true;
    // Feeding stops at the first refusal, and substr shortens the last piece to what is left.
    for (std::size_t at = 0; at < body.size() && out.ok; at += piece) out.ok = form.feed(body.substr(at, piece));
    // Asked only after every piece was accepted, to catch a body that ends too early.
    if (out.ok) out.ok = form.finish();
    out.error = form.error();
    return out;
}

// Every piece size from one byte up finds the same parts: a delimiter, a
// line break or a header block cut anywhere is put together again.
constexpr std::size_t kPieces[] = {1, 2, 3, 5, 7, 16, 0};

TEST(BackendMultipart, BoundaryOfContentType) {
    EXPECT_EQ(form_boundary("multipart/form-data; boundary=----WebKitFormBoundaryAbc"), "----WebKitFormBoundaryAbc");
    // Inside quotes a space and a semicolon belong to the boundary and do not end the parameter.
    EXPECT_EQ(form_boundary("Multipart/Form-Data; charset=utf-8; boundary=\"a b;c\""), "a b;c");
    EXPECT_EQ(form_boundary("multipart/form-data"), std::nullopt);
    EXPECT_EQ(form_boundary("multipart/form-data; boundary="), std::nullopt);
    EXPECT_EQ(form_boundary("text/plain; boundary=x"), std::nullopt);
    // MIME limits a boundary to 70 characters, so 71 is one too many.
    EXPECT_EQ(form_boundary("multipart/form-data; boundary=" + std::string(71, 'x')), std::nullopt);
}

TEST(BackendMultipart, BrowserFormWithFileAndFields) {
    // As a browser sends it: a preamble-free body, the file's bytes holding
    // CR LF and a near-boundary, and a name with an escaped quote.
    const std::string body =
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"description\"\r\n"
        "\r\n"
        "two\r\nlines\r\n"
        "--XyZ\r\n"
        "Content-Disposition: form-data; name=\"file\"; filename=\"say %22hi%22;.txt\"\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "line\r\n-XyZ not a boundary\r\n--Xy\r\n\r\n"
        "--XyZ--\r\n"
        "an epilogue, ignored\r\n--XyZ\r\n";
    for (std::size_t piece : kPieces) {
        Outcome o = read_form(body, "XyZ", piece);
        ASSERT_TRUE(o.ok) << piece << ": " << o.error;
        // The delimiter in the epilogue must not open a third part.
        ASSERT_EQ(o.parts.size(), 2u) << piece;
        EXPECT_EQ(o.parts[0].head.name, "description");
        // A missing file name, as opposed to an empty one, marks a plain field.
        EXPECT_FALSE(o.parts[0].head.filename);
        EXPECT_EQ(o.parts[0].body, "two\r\nlines") << piece;
        EXPECT_EQ(o.parts[1].head.name, "file");
        // The %22 in the header is read as a quote, and the semicolon inside the quotes does not
        // end the name.
        EXPECT_EQ(o.parts[1].head.filename, "say \"hi\";.txt");
        EXPECT_EQ(o.parts[1].head.content_type, "text/plain");
        // The CR LF before a delimiter belongs to the delimiter. Two stand before the closing one,
        // so one stays in the body.
        EXPECT_EQ(o.parts[1].body, "line\r\n-XyZ not a boundary\r\n--Xy\r\n") << piece;
        EXPECT_TRUE(o.parts[0].complete && o.parts[1].complete) << piece;
    }
}

TEST(BackendMultipart, ExtendedFileNameWinsPreambleAndPaddingAreSkipped) {
    const std::string body =
        "preamble text\r\n--b \t\r\n"
        "content-disposition: form-data; name=file; filename=\"fallback.txt\"; filename*=UTF-8''caf%C3%A9.txt\r\n"
        "\r\n"
        "\r\n--b--";
    for (std::size_t piece : kPieces) {
        Outcome o = read_form(body, "b", piece);
        ASSERT_TRUE(o.ok) << piece << ": " << o.error;
        ASSERT_EQ(o.parts.size(), 1u);
        // The starred name is percent-decoded as UTF-8 and replaces the plain one, although that
        // comes first in the header.
        EXPECT_EQ(o.parts[0].head.filename, "caf\xC3\xA9.txt");
        // The delimiter follows directly on the blank line after the headers, so the part exists
        // with no data.
        EXPECT_EQ(o.parts[0].body, "");
    }
}

TEST(BackendMultipart, MalformedBodiesAreRefused) {
    // This header block is properly ended but larger than the limit.
    const std::string long_header =
        "--b\r\nContent-Disposition: form-data; name=a\r\nX-Long: " + std::string(FormReader::kMaxHeaderBytes, 'x') +
        "\r\n\r\nx\r\n--b--";
    // This one never ends, so the reader has to refuse it by its size alone instead of buffering
    // on while it waits for a blank line.
    const std::string unending_header = "--b\r\nX-Long: " + std::string(FormReader::kMaxHeaderBytes + 1, 'x');
    const std::string cases[] = {
        "",                                                                   // nothing
        "no boundary here",                                                   // boundary missing
        "--b\r\nContent-Disposition: form-data; name=a\r\n\r\nunterminated",  // no closing delimiter
        "--b\r\nContent-Disposition: form-data; name=a\r\n",                  // headers never end
        "--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--",                  // no disposition
        "--b\r\n\r\nx\r\n--b--",                                              // no headers at all
        "--b\r\nContent-Disposition: attachment; name=a\r\n\r\nx\r\n--b--",   // not form-data
        "--b\r\nno colon\r\n\r\nx\r\n--b--",                                  // broken header line
        "--bjunk\r\n",                                                        // junk after boundary
        "--b --",                                                             // padding, then dashes
        "--b",                                                                // ends at the boundary
        long_header,                                                          // header block too long
        unending_header,                                                      // the same, still open
    };
    for (const auto& body : cases) {
        for (std::size_t piece : kPieces) {
            Outcome o = read_form(body, "b", piece);
            // Only the first 60 characters are printed, which keeps the oversized headers out of a
            // failure message.
            EXPECT_FALSE(o.ok) << piece << ": " << body.substr(0, 60);
            // Malformed input must leave a message; an empty one is what a stop by a callback
            // leaves.
            EXPECT_FALSE(o.error.empty()) << piece << ": " << body.substr(0, 60);
        }
    }
}

// A part's body passes through; only a tail shorter than the delimiter is
// held between pieces, however large the part or the preamble.
TEST(BackendMultipart, HoldsNoMoreThanADelimiterOfABody) {
    const std::string boundary = "----WebKitFormBoundary7MA4YWxkTrZu0gW";
    // The delimiter is the boundary with CR LF and two dashes in front, hence 4 more bytes.
    const std::size_t bound = boundary.size() + 4;
    std::size_t delivered = 0, most_held = 0;
    FormReader form(boundary, {[](const FormPart&) { return true; },
                               [&](std::string_view d) {
                                   delivered += d.size();
                                   return true;
                               },
                               [] { return true; }});
    const std::string preamble(1 << 20, 'p');
    const std::string head = "\r\n--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\n";
    const std::string piece(64 * 1024, '\r');  // every byte could start a delimiter
    for (std::size_t at = 0; at < preamble.size(); at += piece.size()) {
        ASSERT_TRUE(form.feed(std::string_view(preamble).substr(at, piece.size())));
        most_held = std::max(most_held, form.held());
    }
    ASSERT_TRUE(form.feed(head));
    // The shifts run left to right: 8 MiB divided by 64 KiB is 128 pieces.
    const int pieces = 8 << 20 >> 16;  // 8 MiB
    for (int i = 0; i < pieces; ++i) {
        ASSERT_TRUE(form.feed(piece));
        most_held = std::max(most_held, form.held());
    }
    // Carriage returns held back from the last piece must be delivered once this real delimiter
    // shows they were data.
    ASSERT_TRUE(form.feed("\r\n--" + boundary + "--\r\n"));
    EXPECT_TRUE(form.finish()) << form.error();
    // No byte is lost or reported twice, although each one looked like the start of a delimiter.
    EXPECT_EQ(delivered, std::size_t(pieces) * piece.size());
    // Strictly less, because a whole delimiter would have been recognised and not held.
    EXPECT_LT(most_held, bound);
}

TEST(BackendMultipart, ACallbackStopsTheReading) {
    int parts = 0;
    // True for the first part (1 < 2) and false for the second (2 < 2), so the reading stops at
    // the head of part two.
    FormReader form("b", {[&](const FormPart&) { return ++parts < 2; }, [](std::string_view) { return true; },
                          [] { return true; }});
    const std::string body =
        "--b\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n"
        "--b\r\nContent-Disposition: form-data; name=b\r\n\r\ny\r\n--b--";
    EXPECT_FALSE(form.feed(body));
    // The caller can tell its own stop from a malformed body, because no message is set.
    EXPECT_EQ(form.error(), "");
    EXPECT_EQ(parts, 2);
    EXPECT_FALSE(form.feed("more"));  // stays stopped
    EXPECT_FALSE(form.finish());
}

}  // namespace

/*
 * Checks how names given by uploaders are cleaned for storing and how a stored name is written
 * into a Content-Disposition header.
 */
#include "backend/file_names.h"

#include <gtest/gtest.h>

namespace {

TEST(BackendNames, UploadNamesAreCleaned) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"report.pdf", "report.pdf"},
        {"C:\\Users\\me\\photo.jpg", "photo.jpg"},
        {"../../etc/passwd", "passwd"},
        {"dir/", "upload"},
        {"..", "upload"},
        {"", "upload"},
        {"  spaced.txt  ", "spaced.txt"},
        {"a\nb\rc\x01\x7F.txt", "abc.txt"},
        {"bad\xFF.txt", "bad\xEF\xBF\xBD.txt"},
        {"<b>\"x\"'&amp;.html", "<b>\"x\"'&amp;.html"},  // kept as text; escaping is the reader's job
    };
    // Only the part after the last slash or backslash is kept, then control characters and outer
    // spaces go. If nothing usable is left, as with "dir/" or "..", the name becomes "upload".
    for (const auto& c : cases) EXPECT_EQ(backend::clean_upload_name(c.in), c.out) << c.in;
}

TEST(BackendNames, LongNamesAreCutAtACharacterBoundary) {
    std::string name(254, 'a');
    name += "\xC3\xA9\xC3\xA9";  // the cut falls inside the first "é"
    std::string clean = backend::clean_upload_name(name);
    // The name is 258 bytes long. A cut at 255 would keep only the first byte of the two-byte
    // character, so that character is dropped whole and 254 bytes remain.
    EXPECT_EQ(clean, std::string(254, 'a'));
}

TEST(BackendNames, DispositionOffersASafeName) {
    struct Case {
        std::string kind, name, out;
    } cases[] = {
        {"attachment", "notes.txt", "attachment; filename=\"notes.txt\"; filename*=UTF-8''notes.txt"},
        {"inline", "a \"b\";c%.txt", "inline; filename=\"a _b__c_.txt\"; filename*=UTF-8''a%20%22b%22%3Bc%25.txt"},
        {"attachment", "caf\xC3\xA9.txt", "attachment; filename=\"caf__.txt\"; filename*=UTF-8''caf%C3%A9.txt"},
        // A right-to-left override would show "photo\xE2\x80\xAEgpj.exe" as "photoexe.jpg".
        {"attachment", "photo\xE2\x80\xAEgpj.exe",
         "attachment; filename=\"photogpj.exe\"; filename*=UTF-8''photogpj.exe"},
        {"attachment", "../x\r\n.sh", "attachment; filename=\"x.sh\"; filename*=UTF-8''x.sh"},
    };
    // The plain name gets one underscore for each replaced byte, so the two bytes of "é" give two.
    // The starred name percent-encodes them instead. Path parts, line breaks and the direction
    // override are removed from both.
    for (const auto& c : cases) EXPECT_EQ(backend::content_disposition(c.kind, c.name), c.out) << c.name;
}

}  // namespace

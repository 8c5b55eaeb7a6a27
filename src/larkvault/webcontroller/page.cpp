#include "larkvault/webcontroller/page.h"

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "larkvault/webcontroller/templates/parse.h"

namespace larkvault::webcontroller {

namespace {

using platform::tmpl::Value;
using platform::tmpl::ValueMap;
using platform::tmpl::field;
using larkapi::FileInfo;

// Page output goes straight into the response as the page is executed.
class ResponseOutput final : public platform::tmpl::Writer {
public:
    explicit ResponseOutput(platform::http::ResponseWriter& w) : w_(w) {}
    bool write(std::string_view bytes) override { return w_.write(bytes); }

private:
    platform::http::ResponseWriter& w_;
};

// The JSON key of a member, from the back-end record's description, so that
// a page script sees the record with the back-end's keys.
template <class M>
std::string_view jsonKey(M FileInfo::*member) {
    for (const auto& f : larkapi::fileInfoFields()) {
        if constexpr (std::is_same_v<M, std::string>) {
            if (f.text == member) return f.key;
        } else if constexpr (std::is_same_v<M, std::int64_t>) {
            if (f.int64 == member) return f.key;
        } else if constexpr (std::is_same_v<M, std::uint16_t>) {
            if (f.uint16 == member) return f.key;
        } else if constexpr (std::is_same_v<M, std::uint64_t>) {
            if (f.uint64 == member) return f.key;
        }
    }
    return {};
}

template <auto Member>
platform::tmpl::RecordField recordField(std::string_view name) {
    return field<Member>(name, jsonKey(Member));
}

// The record as pages see it: by its field names.
const platform::tmpl::RecordField kFileInfoFields[] = {
    recordField<&FileInfo::ID>("ID"),
    recordField<&FileInfo::FileName>("FileName"),
    recordField<&FileInfo::DateUpload>("DateUpload"),
    recordField<&FileInfo::DateLastview>("DateLastview"),
    recordField<&FileInfo::DaysValid>("DaysValid"),
    recordField<&FileInfo::FileSize>("FileSize"),
    recordField<&FileInfo::Views>("Views"),
    recordField<&FileInfo::MimeType>("MimeType"),
    recordField<&FileInfo::Description>("Description"),
    recordField<&FileInfo::MimeImage>("MimeImage"),
    recordField<&FileInfo::Thumbnail>("Thumbnail"),
};
const platform::tmpl::RecordType kFileInfoType{"larkapi.FileInfo", kFileInfoFields};

}  // namespace

std::string executePage(platform::http::ResponseWriter& w, std::string_view name, const PageData& data) {
    ResponseOutput out(w);
    return templates::ExecutePage(out, name, data).message();
}

PageData noData() { return Value(); }

PageData historyData(const std::string& apiURL) {
    ValueMap m;
    m.emplace("APIURL", Value(apiURL));
    return Value(std::move(m));
}

PageData fileData(const FileInfo& info) { return fileData(FileInfo(info)); }

PageData fileData(FileInfo&& info) {
    // The record is read through its field table, the literal needs no copy.
    ValueMap m;
    m.emplace("APIResponse", Value::record(std::make_shared<const FileInfo>(std::move(info)), kFileInfoType));
    m.emplace("Type", Value::borrowed("file", nullptr));
    return Value(std::move(m));
}

namespace {

PageData makeDemoData() {
    ValueMap demo;
    demo.emplace("id", Value("demo"));
    demo.emplace("file_name", Value("Demo file"));
    demo.emplace("date_upload", Value("2017-01-01 12:34:56"));
    demo.emplace("date_lastview", Value("2017-01-01 12:34:56"));
    demo.emplace("file_size", Value(123456789));
    demo.emplace("views", Value(1));
    demo.emplace("mime_type", Value("text/demo"));
    demo.emplace("description", Value("A file to demonstrate the viewer page"));
    demo.emplace("mime_image", Value("/res/img/mime/text.png"));
    demo.emplace("thumbnail", Value("/res/img/mime/text.png"));
    ValueMap m;
    m.emplace("APIResponse", Value(std::move(demo)));
    m.emplace("Type", Value("file"));
    return Value(std::move(m));
}

}  // namespace

// The same for every request: built once, shared by all (values never change).
PageData demoData() {
    static const PageData demo = makeDemoData();
    return demo;
}

}  // namespace larkvault::webcontroller

#include "larkvault/webcontroller/page.h"

#include <array>
#include <memory>
#include <string>
#include <utility>

#include "larkvault/webcontroller/templates/parse.h"

namespace larkvault::webcontroller {

namespace {

using larkapi::FileInfo;
using platform::tmpl::field;
using platform::tmpl::Value;
using platform::tmpl::ValueMap;

// Page output goes straight into the response as the page is executed.
class ResponseOutput final : public platform::tmpl::Writer {
public:
    explicit ResponseOutput(platform::http::ResponseWriter& w) : w_(w) {}
    bool write(std::string_view bytes) override { return w_.write(bytes); }

private:
    platform::http::ResponseWriter& w_;
};

// The record as pages see it: each field of the record's table by its name,
// and under its JSON key where a page script sees the record.
template <std::size_t I>
constexpr platform::tmpl::RecordField recordField() {
    using Kind = larkapi::FileInfoField::Kind;
    constexpr const larkapi::FileInfoField& f = larkapi::kFileInfoFields[I];
    if constexpr (f.kind == Kind::Text)
        return field<f.text>(f.name, f.key);
    else if constexpr (f.kind == Kind::Int64)
        return field<f.int64>(f.name, f.key);
    else if constexpr (f.kind == Kind::Uint16)
        return field<f.uint16>(f.name, f.key);
    else
        return field<f.uint64>(f.name, f.key);
}

template <std::size_t... I>
constexpr std::array<platform::tmpl::RecordField, sizeof...(I)> recordFields(std::index_sequence<I...>) {
    return {recordField<I>()...};
}

constexpr auto kFileInfoRecordFields = recordFields(std::make_index_sequence<larkapi::kFileInfoFields.size()>());
const platform::tmpl::RecordType kFileInfoType{larkapi::kFileInfoTypeName, kFileInfoRecordFields};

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
    // Pages tell the demonstration's map from a record by this entry; a
    // real file's data has none, which reads as false.
    m.emplace("Demo", Value(true));
    return Value(std::move(m));
}

}  // namespace

// The same for every request: built once, shared by all (values never change).
PageData demoData() {
    static const PageData demo = makeDemoData();
    return demo;
}

}  // namespace larkvault::webcontroller

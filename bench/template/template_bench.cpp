// Executing a file viewer page of about 10 KB, filled from a record of a
// dozen fields, into a memory writer: time and heap allocations per page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <new>
#include <sstream>

#include "platform/template/set.h"

namespace {
// Constant-initialised, so it is ready before static objects in other sources allocate through
// operator new.
std::atomic<std::size_t> g_allocs{0};
}  // namespace

// Every heap allocation of the process is counted.
void* operator new(std::size_t n) {
    // Relaxed order is enough, as just the total is read and no other data depends on it.
    g_allocs.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would be taken for a failure here, so a zero size asks for
    // one byte.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Goes through the single form, so an array counts once as well.
void* operator new[](std::size_t n) { return operator new(n); }
// Memory comes from malloc above, so the delete forms must be replaced together with new and hand
// it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace platform::tmpl;

struct File {
    std::string ID, FileName;
    std::int64_t DateUpload = 0, DateLastview = 0;
    std::uint16_t DaysValid = 0;
    std::uint64_t FileSize = 0, Views = 0;
    std::string MimeType, Description, MimeImage, Thumbnail, Owner, Checksum;
};

// Pairs each member with the name it is exposed under. A member added to File stays out of the
// record until it gets a line here.
const RecordField kFields[] = {
    field<&File::ID>("ID"),
    field<&File::FileName>("FileName"),
    field<&File::DateUpload>("DateUpload"),
    field<&File::DateLastview>("DateLastview"),
    field<&File::DaysValid>("DaysValid"),
    field<&File::FileSize>("FileSize"),
    field<&File::Views>("Views"),
    field<&File::MimeType>("MimeType"),
    field<&File::Description>("Description"),
    field<&File::MimeImage>("MimeImage"),
    field<&File::Thumbnail>("Thumbnail"),
    field<&File::Owner>("Owner"),
    field<&File::Checksum>("Checksum"),
};
const RecordType kFileType{"bench.File", kFields};

// A response-like writer: keeps its buffer between pages.
class MemoryWriter final : public Writer {
public:
    // Adds to what is there, so callers clear out before each page.
    bool write(std::string_view s) override {
        out.append(s);
        return true;
    }
    std::string out;
};

std::string read_page() {
    // LV_BENCH_DIR must be a string literal for the two parts to be joined at compile time. A file
    // that can't be opened gives an empty string.
    std::ifstream in(LV_BENCH_DIR "/file_viewer_page.html");
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Value page_data() {
    // The name and description hold <, >, & and quotes, characters that HTML escaping has to
    // change.
    File f{"aB3dE9x",
           "holiday photos <2024> & more.zip",
           1704067200,
           1706745600,
           30,
           734003200,
           1287,
           "application/zip",
           "Photos from the trip to the \"north\" coast",
           "/res/img/mime/archive.png",
           "/thumb/aB3dE9x.jpg",
           "user-4471",
           "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"};
    ValueList related;
    // Five entries that differ by index: i = 2 gives "rel2", "notes-2.txt", size 1002 and views 6.
    for (int i = 0; i < 5; ++i)
        related.push_back(ValueMap{{"id", Value("rel" + std::to_string(i))},
                                   {"name", Value("notes-" + std::to_string(i) + ".txt")},
                                   {"mime", Value("text/plain")},
                                   {"size", Value(1000 + i)},
                                   {"views", Value(i * 3)}});
    ValueMap m;
    m.emplace("File", Value::record(std::make_shared<const File>(std::move(f)), kFileType));
    m.emplace("Type", Value("file"));
    m.emplace("Base", Value("https://files.example.org"));
    m.emplace("Related", Value(std::move(related)));
    return Value(std::move(m));
}

FuncMap page_funcs() {
    FuncMap f;
    f.emplace("bgPatternCount",
              Function::fixed(0, [](std::span<const Value>) -> FuncResult { return Value(std::uint8_t{7}); }));
    f.emplace("debugMode", Function::fixed(0, [](std::span<const Value>) -> FuncResult { return Value(false); }));
    return f;
}

void run_page(benchmark::State& state, Mode mode) {
    Set set(mode);
    set.add_funcs(page_funcs());
    if (Error err = set.parse("file_viewer_page.html", read_page())) {
        state.SkipWithError(err.message().c_str());
        return;
    }
    const Value data = page_data();
    MemoryWriter w;
    // 64 KiB, well over the page of about 10 KB, so growth of the buffer is not counted as
    // allocations of the page.
    w.out.reserve(64 * 1024);
    if (Error err = set.execute(w, "file_viewer", data)) {  // the first run prepares the page
        state.SkipWithError(err.message().c_str());
        return;
    }
    const std::size_t page_bytes = w.out.size();
    // Taken after parsing, data and first run, so the difference covers the loop alone: 3000 more
    // allocations over 1000 passes give 3 per page.
    const std::size_t before = g_allocs.load();
    for (auto _ : state) {
        w.out.clear();
        Error err = set.execute(w, "file_viewer", data);
        benchmark::DoNotOptimize(err);
        benchmark::DoNotOptimize(w.out.data());
    }
    const double allocs = static_cast<double>(g_allocs.load() - before);
    state.counters["allocs/page"] = benchmark::Counter(allocs / static_cast<double>(state.iterations()));
    state.counters["page_bytes"] = benchmark::Counter(static_cast<double>(page_bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page_bytes));
}

// Both pages in alternating batches, so that both see the same machine: the
// best batch of each gives the time per page, and their ratio the cost of
// escaping. On a shared machine this ratio is steadier than that of two
// separate runs.
void BM_EscapedOverUnescaped(benchmark::State& state) {
    Set text(Mode::Text), html(Mode::Html);
    for (Set* set : {&text, &html}) {
        set->add_funcs(page_funcs());
        if (Error err = set->parse("file_viewer_page.html", read_page())) {
            state.SkipWithError(err.message().c_str());
            return;
        }
    }
    const Value data = page_data();
    MemoryWriter w;
    w.out.reserve(64 * 1024);
    // Returns the mean time of one page in nanoseconds: 20 pages in 40000 ns give 2000. Writer and
    // data are shared by both modes.
    auto batch = [&](const Set& set) {
        constexpr int kPages = 20;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kPages; ++i) {
            w.out.clear();
            Error err = set.execute(w, "file_viewer", data);
            benchmark::DoNotOptimize(err);
            benchmark::DoNotOptimize(w.out.data());
        }
        return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / kPages;
    };
    batch(html);  // prepares the page
    // Larger than any measured time, so the first batch replaces it.
    double best_text = 1e300, best_html = 1e300;
    for (auto _ : state) {
        // Keeping the minimum drops batches slowed by other work: 900, 850 and 1200 leave 850.
        best_text = std::min(best_text, batch(text));
        best_html = std::min(best_html, batch(html));
    }
    state.counters["text_ns"] = benchmark::Counter(best_text);
    state.counters["html_ns"] = benchmark::Counter(best_html);
    // 1.5 here means that the escaped page takes half as long again as the plain one.
    state.counters["html/text"] = benchmark::Counter(best_html / best_text);
}

void BM_FileViewerPageText(benchmark::State& state) { run_page(state, Mode::Text); }
void BM_FileViewerPageHtml(benchmark::State& state) { run_page(state, Mode::Html); }

BENCHMARK(BM_FileViewerPageText);
BENCHMARK(BM_FileViewerPageHtml);
BENCHMARK(BM_EscapedOverUnescaped);

}  // namespace

// Defines main, so it stands outside the unnamed namespace.
BENCHMARK_MAIN();

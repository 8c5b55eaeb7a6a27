// Decoding cost against a plain copy of the same bytes, and the pooled
// request against a bare libcurl handle kept per thread (the cheapest way to
// use libcurl), both on keep-alive against the same back-end.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdlib>
#include <string>

#include "larkvault/larkapi/decode.h"
#include "larkvault/larkapi/request.h"

namespace {

const std::string kRecord =
    R"({"id":"Ab3dE","file_name":"holiday photo.jpg","date_upload":1703318400,"date_last_view":1703404800,)"
    R"("days_valid":30,"file_size":2483921,"views":1234,"mime_type":"image/jpeg",)"
    R"("description":"A photo from the beach \u00e9t\u00e9 2023","mime_image":"/res/img/mime/image.png",)"
    R"("thumbnail":"/api/file/Ab3dE/thumbnail","success":true})";

std::string largeBody() { return R"({"id":"big","description":")" + std::string(1 << 20, 'x') + R"(","views":1})"; }

std::string skippedBody() {
    std::string nested;
    for (int i = 0; i < 20000; ++i) nested += R"({"k":[1.5e10,"v",true,null]},)";
    // Every nested object ends in a comma, so the closing 0 keeps the array valid JSON.
    return R"({"id":"skip","extra":[)" + nested + R"(0],"views":1})";
}

const std::string& body(int which) {
    // Built once, on the first call, so the large bodies are not made inside a timed loop. The
    // index is unchecked: the Arg values 0 to 2 below must match this list.
    static const std::string bodies[] = {kRecord, largeBody(), skippedBody()};
    return bodies[which];
}

void BM_Decode(benchmark::State& state) {
    const std::string& b = body(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A new record for each pass keeps one decode from leaving values to the next; its
        // construction and destruction are thus part of the time.
        larkvault::larkapi::FileInfo info;
        auto err = larkvault::larkapi::decodeFileInfo(b, info);
        benchmark::DoNotOptimize(err);
        benchmark::DoNotOptimize(info);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1)->Arg(2);

void BM_Copy(benchmark::State& state) {
    const std::string& b = body(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::string copy = b;
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_Copy)->Arg(0)->Arg(1)->Arg(2);

const char* backend() {
    const char* url = std::getenv("LV_BENCH_BACKEND");
    // A std::string must not be built from a null pointer, so an unset variable becomes "", which
    // the callers test for.
    return url ? url : "";
}

void BM_Get(benchmark::State& state) {
    const std::string url = backend();
    if (url.empty()) {
        state.SkipWithError("LV_BENCH_BACKEND is not set");
        return;
    }
    for (auto _ : state) {
        auto r = larkvault::larkapi::get(url);
        if (!r.error.empty()) {
            state.SkipWithError(r.error.c_str());
            return;
        }
        benchmark::DoNotOptimize(r.body.data());
    }
}
// Real time is used because a request is mostly waiting, which CPU time leaves out. With 8 threads
// the function runs once in each at the same time.
BENCHMARK(BM_Get)->Threads(1)->Threads(8)->UseRealTime();

size_t collect(char* p, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, s * n);
    // libcurl takes a count other than s * n as an error and aborts. It may call this several
    // times for one body, hence the append.
    return s * n;
}

void BM_BareCurl(benchmark::State& state) {
    const std::string url = backend();
    if (url.empty()) {
        state.SkipWithError("LV_BENCH_BACKEND is not set");
        return;
    }
    // One handle for each benchmark thread, as a handle must not be used by two threads at once.
    // Reusing it across passes lets the connection stay open.
    CURL* h = curl_easy_init();
    std::string out;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &out);
    for (auto _ : state) {
        out.clear();
        if (curl_easy_perform(h) != CURLE_OK) {
            state.SkipWithError("request failed");
            // Leaves by break, not return, so that the handle is still cleaned up.
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    curl_easy_cleanup(h);
}
BENCHMARK(BM_BareCurl)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // Done here, before benchmark threads exist, rather than left to the first curl_easy_init.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

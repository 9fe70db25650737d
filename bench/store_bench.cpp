// The encrypted store on the window's thread: saving a topic rewrites its file
// and the whole index; course items are the largest blobs the app keeps.
#include "courses/course_store.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/temp_folder.hpp"
#include "fakes/test_loop.hpp"
#include "storage/cipher.hpp"
#include "storage/store.hpp"
#include "support/files.hpp"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

struct BenchStore {
    testing::TempFolder root;
    testing::MemorySecretStore keychain;
    Secrets secrets{keychain};
    testing::TestLoop loop;
    Store store{secrets, loop, root.path};
};

std::string topicJson(std::size_t size) {
    std::string body = R"({"id":1,"title":"A topic","post_stream":{"posts":[{"cooked":")";
    body.append(size - body.size() - 8, 'x');
    body += R"("}]}})";
    return body;
}

void BM_StoreSaveTopicInto200(benchmark::State& state) {
    BenchStore b;
    auto json = topicJson(100 * 1024);
    for (int id = 1; id <= 200; ++id) {
        b.store.save(id, "Topic " + std::to_string(id), 10, "General", json);
        b.loop.advance(1);
    }
    std::int64_t id = 1000;
    for (auto _ : state) {
        b.store.save(id++, "New topic", 10, "General", json); // evicts the oldest each time
        b.loop.advance(1);
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(json.size()));
}
// Wall time: a write that waits for the disk waits off the processor.
BENCHMARK(BM_StoreSaveTopicInto200)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One atomic write of a topic's and of a large course item's size, with the
// file and its folder synced to the disk or not: what durability costs a save.
void BM_AtomicWrite(benchmark::State& state) {
    testing::TempFolder root;
    const std::string data(std::size_t(state.range(0)), 'x');
    const auto durability =
        state.range(1) != 0 ? files::Durability::durable : files::Durability::atomic;
    for (auto _ : state)
        files::writeAtomically(root.path / "blob", data, 0600, durability);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AtomicWrite)
    ->ArgsProduct({{100 * 1024, 5 * 1024 * 1024}, {0, 1}})
    ->ArgNames({"bytes", "synced"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void BM_StoreReadTopic(benchmark::State& state) {
    BenchStore b;
    auto json = topicJson(100 * 1024);
    b.store.save(7, "Seven", 10, std::nullopt, json);
    for (auto _ : state)
        benchmark::DoNotOptimize(b.store.topic(7));
    state.SetBytesProcessed(state.iterations() * std::int64_t(json.size()));
}
BENCHMARK(BM_StoreReadTopic)->Unit(benchmark::kMicrosecond);

void BM_CourseItemWrite5MB(benchmark::State& state) {
    BenchStore b;
    CourseStore courses(b.store);
    Json item = {{"id", "i1"}, {"body", std::string(5 * 1024 * 1024, 'a')}};
    for (auto _ : state)
        courses.setItem("c1", "i1", item);
    state.SetBytesProcessed(state.iterations() * 5 * 1024 * 1024);
}
BENCHMARK(BM_CourseItemWrite5MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CourseItemRead5MB(benchmark::State& state) {
    BenchStore b;
    CourseStore courses(b.store);
    courses.setItem("c1", "i1", {{"id", "i1"}, {"body", std::string(5 * 1024 * 1024, 'a')}});
    for (auto _ : state)
        benchmark::DoNotOptimize(courses.item("c1", "i1"));
    state.SetBytesProcessed(state.iterations() * 5 * 1024 * 1024);
}
BENCHMARK(BM_CourseItemRead5MB)->Unit(benchmark::kMillisecond);

// AES-256-GCM alone over a lesson's 5 MB, without the file or the JSON: the
// least that any read of a blob that size can take on this machine.
void BM_OpenSealed5MB(benchmark::State& state) {
    const Bytes key(cipher::keySize, 'k');
    const Bytes sealed = cipher::seal(key, std::string(5 * 1000 * 1000, 'a'), "c-c1-i-l1");
    for (auto _ : state) {
        state.PauseTiming();
        Bytes box = sealed; // opened in place, so each round gets its own
        state.ResumeTiming();
        benchmark::DoNotOptimize(cipher::open(key, std::move(box), "c-c1-i-l1"));
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(sealed.size()));
}
BENCHMARK(BM_OpenSealed5MB)->Unit(benchmark::kMillisecond);

// The machine's memory copy rate, for scale.
void BM_Memcpy5MB(benchmark::State& state) {
    std::string from(5 * 1024 * 1024, 'a'), to(from.size(), 'b');
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(from.size()));
}
BENCHMARK(BM_Memcpy5MB)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace tolvane

#pragma once
#include "support/log.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tolvane::testing {

// The app's failure log, kept in memory for the life of this object: it is
// installed as the log on construction and taken out again when it goes.
class RecordingLog {
public:
    struct Record {
        std::string area;
        std::string message;
    };

    RecordingLog() {
        auto sink = std::make_unique<Sink>();
        sink_ = sink.get();
        Log::installShared(std::move(sink));
    }
    ~RecordingLog() { Log::installShared(nullptr); }
    RecordingLog(const RecordingLog&) = delete;
    RecordingLog& operator=(const RecordingLog&) = delete;

    const std::vector<Record>& records() const { return sink_->records; }
    // Every record's area and message, one line each.
    std::string text() const {
        std::string out;
        for (const auto& r : records())
            out += r.area + ": " + r.message + "\n";
        return out;
    }

private:
    struct Sink final : Log {
        void write(std::string_view area, std::string_view message) override {
            records.push_back({std::string(area), std::string(message)});
        }
        std::vector<Record> records;
    };
    Sink* sink_;
};

} // namespace tolvane::testing

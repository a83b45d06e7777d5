// The run as Chrome trace events, the JSON that the Perfetto UI and chrome://tracing open:
// slices of calls on the threads that ran them, instant events and counter tracks. Safe to
// feed from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

namespace arhost {

class TraceWriter {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // Events are stamped with this process's pid; `processName` labels its track.
    explicit TraceWriter(std::string processName);

    static int32_t currentThread();

    void nameThread(int32_t thread, const std::string& name);
    // Labels a thread of this process the first time it is seen: with `name`, or when that is
    // empty with the thread's system name.
    void nameThreadOnce(int32_t thread, const std::string& name = "");
    void slice(const std::string& name, const char* category, int32_t thread, TimePoint begin,
               TimePoint end, Json::Value args = Json::Value());
    void instant(const std::string& name, const char* category, int32_t thread, TimePoint at,
                 Json::Value args = Json::Value());
    void counter(const std::string& name, TimePoint at, const std::string& series, double value);
    // Events another process wrote (its "traceEvents"), to appear beside this one's.
    void adopt(const Json::Value& events);

    // Every event in time order; on each thread the slices as nested begin/end pairs.
    Json::Value events() const;
    // False with the reason in `error` when the file cannot be written.
    bool write(const std::string& path, std::string* error) const;

    // The "traceEvents" of a trace file; false with the reason when it is not one.
    static bool read(const std::string& path, Json::Value* events, std::string* error);

  private:
    struct Slice {
        std::string name;
        const char* category;
        int32_t thread;
        int64_t beginNs;
        int64_t endNs;
        Json::Value args;
    };

    Json::Value event(const char* phase, const std::string& name, int32_t thread, int64_t ns) const;
    void appendSlicesAsPairs(std::vector<Slice> slices, Json::Value& out) const;

    const int32_t mPid;
    mutable std::mutex mMutex;
    std::vector<Slice> mSlices;
    std::set<int32_t> mNamed;
    Json::Value mOthers{Json::arrayValue};
};

}  // namespace arhost

/*
 * Gathers trace events in memory under one mutex and turns them into JSON on request. Slices wait
 * in a list of their own, because their begin/end pairs can only be laid out once they are sorted;
 * every other event is stored as finished JSON. events() copies both lists, pairs the slices and
 * merges everything by time, and write() wraps that array in a file. read() gets such an array
 * back from a file, in the form adopt() takes to merge another process's events.
 */
#include <trace/TraceWriter.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <utility>

namespace arhost {

namespace {

int64_t toNs(TraceWriter::TimePoint t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// Trace timestamps are microseconds; both processes read the same monotonic clock.
double toMicros(int64_t ns) {
    // Dividing as double keeps the part below a microsecond: 1500 ns becomes 1.5.
    return static_cast<double>(ns) / 1000.0;
}

}  // namespace

// mPid is set in the initializer list because event() already reads it in the body. The timestamp
// 0 sorts this label ahead of the timed events.
TraceWriter::TraceWriter(std::string processName) : mPid(static_cast<int32_t>(getpid())) {
    Json::Value meta = event("M", "process_name", 0, 0);
    meta["args"]["name"] = std::move(processName);
    mOthers.append(std::move(meta));
}

// The kernel's thread id, the same number that names the thread's directory under /proc/self/task,
// which nameThreadOnce relies on.
int32_t TraceWriter::currentThread() {
    return static_cast<int32_t>(syscall(SYS_gettid));
}

// Reads only the constant mPid, so callers build their event before they take the lock.
Json::Value TraceWriter::event(const char* phase, const std::string& name, int32_t thread,
                               int64_t ns) const {
    Json::Value e(Json::objectValue);
    e["ph"] = phase;
    e["name"] = name;
    e["pid"] = mPid;
    e["tid"] = thread;
    e["ts"] = toMicros(ns);
    return e;
}

void TraceWriter::nameThread(int32_t thread, const std::string& name) {
    Json::Value meta = event("M", "thread_name", thread, 0);
    meta["args"]["name"] = name;
    std::lock_guard<std::mutex> lock(mMutex);
    mOthers.append(std::move(meta));
}

void TraceWriter::nameThreadOnce(int32_t thread, const std::string& name) {
    {
        // The insert claims the id, so of two racing callers just one goes on. The lock must end
        // with this block: nameThread takes the same mutex, which is not recursive.
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mNamed.insert(thread).second)
            return;
    }
    std::string label = name;
    if (label.empty()) {
        // If the thread has already gone, the open fails, the label stays empty and no name is
        // recorded. The id stays claimed, so later calls do not try again.
        std::ifstream comm("/proc/self/task/" + std::to_string(thread) + "/comm");
        std::getline(comm, label);
    }
    if (!label.empty())
        nameThread(thread, label);
}

void TraceWriter::slice(const std::string& name, const char* category, int32_t thread,
                        TimePoint begin, TimePoint end, Json::Value args) {
    // An end before the begin is raised to it, giving a slice of zero length rather than a
    // negative one.
    Slice s{name, category, thread, toNs(begin), std::max(toNs(begin), toNs(end)), std::move(args)};
    std::lock_guard<std::mutex> lock(mMutex);
    mSlices.push_back(std::move(s));
}

void TraceWriter::instant(const std::string& name, const char* category, int32_t thread,
                          TimePoint at, Json::Value args) {
    Json::Value e = event("i", name, thread, toNs(at));
    e["cat"] = category;
    // Scope "t" draws the mark on its own thread's track only.
    e["s"] = "t";
    if (!args.isNull())
        e["args"] = std::move(args);
    std::lock_guard<std::mutex> lock(mMutex);
    mOthers.append(std::move(e));
}

void TraceWriter::counter(const std::string& name, TimePoint at, const std::string& series,
                          double value) {
    Json::Value e = event("C", name, 0, toNs(at));
    e["args"][series] = value;
    std::lock_guard<std::mutex> lock(mMutex);
    mOthers.append(std::move(e));
}

// Events keep the pid and timestamps they came with. Anything but an array, such as null, is
// ignored.
void TraceWriter::adopt(const Json::Value& events) {
    if (!events.isArray())
        return;
    std::lock_guard<std::mutex> lock(mMutex);
    for (const auto& e : events)
        mOthers.append(e);
}

// Slices are recorded when they end, so an inner call arrives before the one around it; the
// viewers want each thread's begin/end pairs properly nested and in order.
void TraceWriter::appendSlicesAsPairs(std::vector<Slice> slices, Json::Value& out) const {
    std::stable_sort(slices.begin(), slices.end(), [](const Slice& a, const Slice& b) {
        if (a.thread != b.thread)
            return a.thread < b.thread;
        if (a.beginNs != b.beginNs)
            return a.beginNs < b.beginNs;
        return a.endNs > b.endNs;  // the outer one first
    });
    // Holds pointers into `slices`, which must not change after the sort. `open` and `ends` are
    // pushed and popped together.
    std::vector<const Slice*> open;
    auto close = [&](const Slice& s, int64_t endNs) {
        Json::Value e = event("E", s.name, s.thread, endNs);
        e["cat"] = s.category;
        out.append(std::move(e));
    };
    std::vector<int64_t> ends;  // clamped to the slice around, so pairs never cross
    for (size_t i = 0; i < slices.size(); ++i) {
        const Slice& s = slices[i];
        // A new thread starts: whatever is still open belongs to the previous one and is closed
        // first, innermost outwards.
        if (i > 0 && slices[i - 1].thread != s.thread) {
            while (!open.empty()) {
                close(*open.back(), ends.back());
                open.pop_back();
                ends.pop_back();
            }
        }
        // An end equal to the next begin counts as finished, so 0-50 and 50-80 become neighbours,
        // not parent and child.
        while (!open.empty() && ends.back() <= s.beginNs) {
            close(*open.back(), ends.back());
            open.pop_back();
            ends.pop_back();
        }
        Json::Value e = event("B", s.name, s.thread, s.beginNs);
        e["cat"] = s.category;
        if (!s.args.isNull())
            e["args"] = s.args;
        out.append(std::move(e));
        open.push_back(&s);
        // With 0-100 open, a slice of 50-120 is given the end 100.
        ends.push_back(ends.empty() ? s.endNs : std::min(s.endNs, ends.back()));
    }
    while (!open.empty()) {
        close(*open.back(), ends.back());
        open.pop_back();
        ends.pop_back();
    }
}

Json::Value TraceWriter::events() const {
    std::vector<Slice> slices;
    Json::Value others;
    {
        // Copies under the lock, so recording threads do not wait for the sorting and JSON
        // building below.
        std::lock_guard<std::mutex> lock(mMutex);
        slices = mSlices;
        others = mOthers;
    }
    Json::Value pairs(Json::arrayValue);
    appendSlicesAsPairs(std::move(slices), pairs);

    // One time order for the file; a stable sort keeps each thread's pairs as they were made.
    std::vector<const Json::Value*> all;
    for (const auto& e : others)
        all.push_back(&e);
    for (const auto& e : pairs)
        all.push_back(&e);
    // The pointers refer to `others` and `pairs`, which stay unchanged until the copy into `out`.
    // On equal timestamps the other events come before the slice pairs.
    std::stable_sort(all.begin(), all.end(), [](const Json::Value* a, const Json::Value* b) {
        return (*a)["ts"].asDouble() < (*b)["ts"].asDouble();
    });
    Json::Value out(Json::arrayValue);
    for (const Json::Value* e : all)
        out.append(*e);
    return out;
}

bool TraceWriter::write(const std::string& path, std::string* error) const {
    Json::Value root(Json::objectValue);
    root["traceEvents"] = events();
    root["displayTimeUnit"] = "ms";
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::ofstream file(path, std::ios::trunc);
    if (file) {
        std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
        writer->write(root, &file);
        file << "\n";
    }
    // One test for both a failed open and an error during the write above.
    if (!file) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool TraceWriter::read(const std::string& path, Json::Value* events, std::string* error) {
    std::ifstream file(path);
    if (!file) {
        *error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    Json::CharReaderBuilder builder;
    Json::Value root;
    std::string why;
    // The order matters: the member lookup is only valid once the root is known to be an object.
    // When the JSON is fine but its shape is not, `why` is empty and the message says "no
    // traceEvents".
    if (!Json::parseFromStream(builder, file, &root, &why) || !root.isObject() ||
        !root["traceEvents"].isArray()) {
        *error = path + " is not a trace: " + (why.empty() ? "no traceEvents" : why);
        return false;
    }
    *events = root["traceEvents"];
    return true;
}

}  // namespace arhost

// What the run records besides the road itself: the trace's begin/end pairs, which viewers
// reject when they cross, and the stream figures' deadline misses.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <program/StreamFigures.h>
#include <trace/TraceWriter.h>

namespace {

using arhost::TraceWriter;

TraceWriter::TimePoint at(int64_t us) {
    return TraceWriter::TimePoint(std::chrono::microseconds(us));
}

// "B name" / "E name" per event of one thread, in file order.
std::vector<std::string> pairsOn(const Json::Value& events, int thread) {
    std::vector<std::string> out;
    for (const Json::Value& e : events) {
        const std::string phase = e["ph"].asString();
        if ((phase == "B" || phase == "E") && e["tid"].asInt() == thread)
            out.push_back(phase + " " + e["name"].asString() + " " +
                          std::to_string(e["ts"].asInt64()));
    }
    return out;
}

TEST(TraceWriterTest, SlicesBecomeNestedPairsPerThreadWhateverOrderTheyEnded) {
    TraceWriter trace("test");
    // A post made from inside an answer ends first and is recorded first.
    trace.slice("postMsg 40001", "client", 7, at(20), at(30));
    trace.slice("sendMsg 60001", "client", 7, at(10), at(40));
    // Another thread's slice in between does not close this thread's.
    trace.slice("writeStreamBuffer", "client", 8, at(15), at(25));
    // Clock rounding can make an inner call end after the outer one: it is clamped.
    trace.slice("readStreamBuffer", "client", 7, at(50), at(60));
    trace.slice("inner", "client", 7, at(55), at(61));

    const Json::Value events = trace.events();
    EXPECT_EQ(
        (std::vector<std::string>{"B sendMsg 60001 10", "B postMsg 40001 20", "E postMsg 40001 30",
                                  "E sendMsg 60001 40", "B readStreamBuffer 50", "B inner 55",
                                  "E inner 60", "E readStreamBuffer 60"}),
        pairsOn(events, 7));
    EXPECT_EQ((std::vector<std::string>{"B writeStreamBuffer 15", "E writeStreamBuffer 25"}),
              pairsOn(events, 8));
    for (const Json::Value& e : events)
        EXPECT_EQ(getpid(), e["pid"].asInt());
}

TEST(TraceWriterTest, AFileWrittenReadsBackAndAnotherFileIsRefused) {
    TraceWriter trace("test");
    trace.instant("data session opened", "session", 3, at(5));
    trace.counter("round trip s", at(6), "us", 812.5);
    const std::string path = testing::TempDir() + "trace_" + std::to_string(getpid()) + ".json";
    std::string error;
    ASSERT_TRUE(trace.write(path, &error)) << error;
    Json::Value events;
    ASSERT_TRUE(TraceWriter::read(path, &events, &error)) << error;
    ASSERT_EQ(3u, events.size());  // with the process name
    EXPECT_EQ("i", events[1]["ph"].asString());
    EXPECT_EQ("C", events[2]["ph"].asString());
    EXPECT_DOUBLE_EQ(812.5, events[2]["args"]["us"].asDouble());

    for (const char* text : {"[]", "{\"traceEvents\": 3}", "{not json"}) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(nullptr, f);
        std::fputs(text, f);
        std::fclose(f);
        EXPECT_FALSE(TraceWriter::read(path, &events, &error)) << text;
    }
    std::remove(path.c_str());
    EXPECT_FALSE(TraceWriter::read(path, &events, &error));
}

TEST(StreamFiguresTest, ABufferMissesItsDeadlineOnceWhicheverCallOverran) {
    constexpr uint64_t ms = 1000000;
    arhost::StreamFigures f;
    struct Buffer {
        uint64_t writeNs, readNs;  // how long each call took
        bool read;
        bool matched;
    };
    // Buffers 0-4 of one stream: on time, slow write, slow read, both slow, slow write unread.
    const Buffer buffers[] = {{1 * ms, 1 * ms, true, true},
                              {11 * ms, 1 * ms, true, true},
                              {1 * ms, 11 * ms, true, false},
                              {11 * ms, 11 * ms, true, true},
                              {11 * ms, 0, false, false}};
    uint64_t t = 0;
    for (int i = 0; i < 5; ++i) {
        const Buffer& b = buffers[i];
        f.write("s", i, t, t + b.writeNs);
        if (b.read) {
            const int64_t roundTrip =
                f.read("s", i, t + b.writeNs, t + b.writeNs + b.readNs, b.matched);
            EXPECT_EQ(static_cast<int64_t>(b.writeNs + b.readNs), roundTrip);
        }
        t += 100 * ms;
    }
    EXPECT_EQ(-1, f.read("other", 0, 0, 1, true)) << "a read with no write is no round trip";

    const arhost::StreamTotals totals = f.totals();
    ASSERT_EQ(2u, totals.streams.size());
    const arhost::StreamResult& s = totals.streams[1];
    EXPECT_EQ("s", s.serviceId);
    EXPECT_EQ(5u, s.written);
    EXPECT_EQ(4u, s.read);
    EXPECT_EQ(3u, s.matched);
    EXPECT_EQ(4u, s.deadlineMisses);
    EXPECT_EQ(4u, totals.deadlineMisses);
    EXPECT_EQ(4u, totals.roundTrips);
    EXPECT_EQ(12 * ms, totals.p50Ns);
    EXPECT_EQ(22 * ms, totals.maxNs);
}

}  // namespace

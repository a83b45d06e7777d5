#include <program/DeviceWatch.h>

#include <chrono>
#include <cstring>
#include <string>

namespace arhost {

namespace {

TraceWriter::TimePoint fromNs(uint64_t ns) {
    return TraceWriter::TimePoint(std::chrono::nanoseconds(ns));
}

}  // namespace

DeviceWatch::DeviceWatch(const sim_device_module* sim, TraceWriter* trace)
    : mSim(sim), mTrace(trace) {
    mSim->set_observer(&DeviceWatch::onEvent, this);
}

DeviceWatch::~DeviceWatch() {
    mSim->set_observer(nullptr, nullptr);
}

void DeviceWatch::onEvent(const sim_device_event* event, void* context) {
    if (event != nullptr && context != nullptr)
        static_cast<DeviceWatch*>(context)->handle(*event);
}

void DeviceWatch::handle(const sim_device_event& e) {
    const std::string name = e.name != nullptr ? e.name : "?";
    const std::string stream = e.service_id != nullptr ? e.service_id : "";
    const bool isWrite = name == "write_stream_buffer_cb";
    const bool isRead = name == "read_stream_buffer_cb";
    int64_t roundTrip = -1;
    if (e.kind == SIM_DEVICE_EVENT_UPCALL && isWrite)
        mFigures.write(stream, e.buffer, e.begin_ns, e.end_ns);
    if (e.kind == SIM_DEVICE_EVENT_UPCALL && isRead)
        roundTrip = mFigures.read(stream, e.buffer, e.begin_ns, e.end_ns, e.matched != 0);
    if (mTrace == nullptr)
        return;
    if (e.kind == SIM_DEVICE_EVENT_ENTRY) {
        mTrace->nameThreadOnce(e.thread);
        mTrace->slice(name, "device entry", e.thread, fromNs(e.begin_ns), fromNs(e.end_ns));
        return;
    }

    if (!stream.empty())
        mTrace->nameThreadOnce(e.thread, "device session " + stream);
    Json::Value args(Json::objectValue);
    if (!stream.empty())
        args["stream"] = stream;
    if (e.buffer >= 0)
        args["buffer"] = e.buffer;
    if (e.kind == SIM_DEVICE_EVENT_STEP) {
        mTrace->instant(name, "session", e.thread, fromNs(e.begin_ns), std::move(args));
        return;
    }
    if (isRead)
        args["bytes"] = e.result;
    mTrace->slice(name, "device", e.thread, fromNs(e.begin_ns), fromNs(e.end_ns), std::move(args));
    if (roundTrip >= 0) {
        mTrace->counter("round trip " + stream, fromNs(e.end_ns), "us",
                        static_cast<double>(roundTrip) / 1000.0);
    }
}

}  // namespace arhost

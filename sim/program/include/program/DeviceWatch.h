// Watches the simulated device while it lives: its upcalls and session steps go to the trace
// (when there is one) and its stream calls to the stream figures.
#pragma once

#include <cstdint>

#include <program/StreamFigures.h>
#include <simdevice/sim_device.h>
#include <trace/TraceWriter.h>

namespace arhost {

class DeviceWatch {
  public:
    // `trace` may be null; it must outlive the watch.
    DeviceWatch(const sim_device_module* sim, TraceWriter* trace);
    // Returns only once no event is being handled.
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    StreamTotals totals() const { return mFigures.totals(); }

  private:
    static void onEvent(const sim_device_event* event, void* context);
    void handle(const sim_device_event& event);

    const sim_device_module* const mSim;
    TraceWriter* const mTrace;
    StreamFigures mFigures;
};

}  // namespace arhost

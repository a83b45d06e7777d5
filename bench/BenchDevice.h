// An in-process device module that does nothing but be there: registration loads it, death
// closes it, and the postMsg handlers reach its entry points.
#pragma once

namespace ar_bench {

// Offers the module to the loader as "audio"/"r_connect". Idempotent.
void provideBenchDevice();
// Devices opened and not yet closed.
int openBenchDevices();

}  // namespace ar_bench

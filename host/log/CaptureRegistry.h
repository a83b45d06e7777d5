// The logger's side of LogCapture: which captures are alive.
#pragma once

namespace host_log {

// Cheap enough for every log call: lets the logger skip formatting a line nobody sees.
bool anyCaptureActive();
// Hands the line to every live capture.
void recordInCaptures(int priority, const char* tag, const char* text);

}  // namespace host_log

// The verdict on each check, and the two ways of printing it.
#pragma once

#include <array>
#include <iosfwd>
#include <string>

#include "Checks.h"

namespace checkmodule {

// Skip: the check could not be made, because an earlier one stopped the drive.
enum class Status { Pending, Pass, Fail, Skip };

struct Verdict {
    Status status = Status::Pending;
    std::string reason;
};

class Report {
  public:
    // A failure stays: a later pass or skip does not hide it, a later failure may explain it
    // better and replaces its reason. A skip only fills in a check not judged yet.
    void set(Check check, Status status, const std::string& reason);
    // Every check still pending becomes a skip with this reason.
    void skipPending(const std::string& reason);

    const Verdict& verdict(Check check) const { return mVerdicts[static_cast<size_t>(check)]; }
    bool allPassed() const;

    std::string module;
    double seconds = 0;
    double timeoutSeconds = 0;

  private:
    std::array<Verdict, kCheckCount> mVerdicts;
};

const char* statusName(Status status);
void printText(std::ostream& out, const Report& report);
void printJson(std::ostream& out, const Report& report);

}  // namespace checkmodule

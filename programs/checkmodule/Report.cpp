/*
 * Keeps one verdict per check and prints the whole set as text or as JSON. Verdicts arrive through
 * set in any order, and skipPending closes those still open. Both printers walk the checks by
 * index, so the output order is that of the Check values and does not depend on when a verdict
 * came in.
 */
#include "Report.h"

#include <ostream>

#include <json/json.h>

namespace checkmodule {

// After Pass, a Fail overwrites and a Skip is dropped; after Fail, only another Fail gets through,
// bringing its own reason.
void Report::set(Check check, Status status, const std::string& reason) {
    Verdict& v = mVerdicts[static_cast<size_t>(check)];
    if (v.status == Status::Fail && status != Status::Fail)
        return;
    if (status == Status::Skip && v.status != Status::Pending)
        return;
    v.status = status;
    v.reason = reason;
}

void Report::skipPending(const std::string& reason) {
    for (Verdict& v : mVerdicts) {
        if (v.status == Status::Pending) {
            v.status = Status::Skip;
            v.reason = reason;
        }
    }
}

// A skipped or pending check counts against the result as a failed one does, so a drive that
// stopped early cannot end in PASS.
bool Report::allPassed() const {
    for (const Verdict& v : mVerdicts) {
        if (v.status != Status::Pass)
            return false;
    }
    return true;
}

const char* statusName(Status status) {
    switch (status) {
        case Status::Pass:
            return "PASS";
        case Status::Fail:
            return "FAIL";
        case Status::Skip:
            return "SKIP";
        case Status::Pending:
            break;
    }
    return "PENDING";
}

void printText(std::ostream& out, const Report& report) {
    out << "module  " << report.module << "\n";
    for (size_t i = 0; i < kCheckCount; ++i) {
        const Check check = static_cast<Check>(i);
        const Verdict& v = report.verdict(check);
        out << statusName(v.status) << "  " << infoOf(check).title;
        if (!v.reason.empty())
            out << ": " << v.reason;
        out << "\n";
    }
    out << "result  " << (report.allPassed() ? "PASS" : "FAIL") << "\n";
}

void printJson(std::ostream& out, const Report& report) {
    Json::Value root(Json::objectValue);
    root["module"] = report.module;
    root["seconds"] = report.seconds;
    root["timeoutSeconds"] = report.timeoutSeconds;
    root["result"] = report.allPassed() ? "PASS" : "FAIL";
    Json::Value& checks = root["checks"];
    // Made an array explicitly, so that append adds elements to it.
    checks = Json::Value(Json::arrayValue);
    for (size_t i = 0; i < kCheckCount; ++i) {
        const Check check = static_cast<Check>(i);
        const Verdict& v = report.verdict(check);
        Json::Value entry(Json::objectValue);
        entry["name"] = infoOf(check).key;
        entry["title"] = infoOf(check).title;
        entry["status"] = statusName(v.status);
        entry["reason"] = v.reason;
        checks.append(entry);
    }
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer put the whole object on one line.
    builder["indentation"] = "";
    out << Json::writeString(builder, root) << "\n";
}

}  // namespace checkmodule

// Whether the lean baseline writes the very texts the library writes: a baseline for other
// texts would measure other work.
#pragma once

namespace ar_count {

// Runs each upcall against a client that keeps what it receives and compares every text with
// the lean one; prints each difference. Leaves no client registered.
bool leanTextsMatch();

}  // namespace ar_count

#pragma once

namespace gravlink {

// How often the server asks its scale programs whether they still answer
// (a PING on one of their conversations, see LinkField::livenessSeconds()).
//
// Between calls nothing waits for a link, so the check only keeps the
// window's state true: once a minute per scale program. While a call waits
// for a link (the running number), a hung scale program must end the wait
// soon: every kQuietSeconds. And a reply never sends a value of a scale
// program that has been quiet for kQuietSeconds without asking it first
// (LinkField::confirmAlive), so the slow check between calls never lets an
// old value pass as current.
constexpr int kIdleLivenessSeconds = 60;
constexpr int kQuietSeconds = 10;

} // namespace gravlink

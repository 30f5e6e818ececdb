#pragma once

#include <string>

namespace vell {

// The reference server on libvell32: accepts one connection as
// `acceptText` says, answers HU_GET_VELL_DATA with its ET_WEIGHT table
// unchanged, leaves every other function unanswered (the library tells
// the caller at the next poll) and returns when the connection ends.
// Sleeps on the connection's socket between polls.
// Returns 0 when the peer ended the connection, 1 when the accept failed,
// 2 when the connection failed otherwise. Callable from any one thread.
int runEchoServer(const std::string &acceptText);

} // namespace vell

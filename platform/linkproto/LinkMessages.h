#pragma once

#include <QLatin1StringView>

// The verbs of the link protocol; docs/link-protocol.md describes each.
namespace gravlink::linkproto::verb {

// client to scale program
inline constexpr QLatin1StringView Open{"OPEN"};
inline constexpr QLatin1StringView Request{"REQUEST"};
inline constexpr QLatin1StringView Advise{"ADVISE"};
inline constexpr QLatin1StringView Unadvise{"UNADVISE"};
inline constexpr QLatin1StringView Execute{"EXECUTE"};
// a liveness check; a scale program that does not know it answers NO, which
// proves it alive just as well
inline constexpr QLatin1StringView Ping{"PING"};
// both directions: the conversation ends
inline constexpr QLatin1StringView End{"END"};

// scale program to client: answers, one for each request, in order
inline constexpr QLatin1StringView Ok{"OK"};
inline constexpr QLatin1StringView No{"NO"};
// scale program to client: pushes of advised items
inline constexpr QLatin1StringView Data{"DATA"};
inline constexpr QLatin1StringView Notice{"NOTICE"};

// the kinds of advise
inline constexpr QLatin1StringView Hot{"HOT"};
inline constexpr QLatin1StringView Warm{"WARM"};
// warm, and each NOTICE carries the new value after the item
inline constexpr QLatin1StringView WarmValue{"WARMVALUE"};

} // namespace gravlink::linkproto::verb

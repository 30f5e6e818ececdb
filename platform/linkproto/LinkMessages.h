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

} // namespace gravlink::linkproto::verb

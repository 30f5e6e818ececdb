/*
 * Turns a text of blank-separated key=value tokens into the fields of an options struct, in one
 * pass from left to right. Each token is cut out, split, checked against the keys already seen and
 * then matched to a field; numbers go through one range-checking helper. The first bad token ends
 * the pass with a message, while fields set by earlier tokens keep their new values. Keys that do
 * not occur leave the caller's fields as they were.
 */
#include "AcceptOptions.h"

#include <charconv>
#include <set>
#include <string_view>

namespace vell {

namespace {

// The whole text must be the number: for "50ms" from_chars stops at the 'm', so the end check
// fails. A number too large for long long comes back as an error in ec.
bool parseNumber(std::string_view text, long long min, long long max, long long &value)
{
    if (text.empty())
        return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value >= min && value <= max;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// This is 86,400,000, which fits an int, so the casts after the range checks keep the value.
constexpr long long kMaxTimeoutMs = 24LL * 3600 * 1000;

} // namespace

bool parseAcceptOptions(const char *text, AcceptOptions &options, std::string &error)
{
    // A null text counts as empty: the loop does not run and the options stay unchanged.
    const std::string_view all = text ? std::string_view(text) : std::string_view();
    // Holds views into `text`, not copies, so it must not outlive this call.
    std::set<std::string_view> seen;
    size_t i = 0;
    while (i < all.size()) {
        if (isBlank(all[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < all.size() && !isBlank(all[end]))
            ++end;
        const std::string_view token = all.substr(i, end - i);
        i = end;

        // Only the first '=' splits the token, so "portfile=/tmp/a=b" yields the value "/tmp/a=b".
        const size_t eq = token.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            error = "malformed option '" + std::string(token) + "' (expected key=value)";
            return false;
        }
        const std::string_view key = token.substr(0, eq);
        const std::string_view value = token.substr(eq + 1);
        if (!seen.insert(key).second) {
            error = "option '" + std::string(key) + "' given twice";
            return false;
        }
        long long n = 0;
        const auto bad = [&](const char *what) {
            error = "bad value '" + std::string(value) + "' for option '" + std::string(key) +
                    "' (" + what + ")";
            return false;
        };
        if (key == "host") {
            if (value.empty())
                return bad("an address");
            options.host = std::string(value);
        } else if (key == "port") {
            if (!parseNumber(value, 0, 65535, n))
                return bad("0 to 65535");
            options.port = static_cast<uint16_t>(n);
        } else if (key == "timeout") {
            if (!parseNumber(value, 0, kMaxTimeoutMs, n))
                return bad("milliseconds, 0 = wait forever");
            // "timeout=0" is stored as -1, the field's value for waiting forever.
            options.acceptTimeoutMs = n == 0 ? -1 : static_cast<int>(n);
        } else if (key == "handshaketimeout") {
            if (!parseNumber(value, 1, kMaxTimeoutMs, n))
                return bad("milliseconds, at least 1");
            options.handshakeTimeoutMs = static_cast<int>(n);
        } else if (key == "sendtimeout") {
            if (!parseNumber(value, 1, kMaxTimeoutMs, n))
                return bad("milliseconds, at least 1");
            options.sendTimeoutMs = static_cast<int>(n);
        } else if (key == "portfile") {
            if (value.empty())
                return bad("a file path");
            options.portFile = std::string(value);
        } else {
            error = "unknown option '" + std::string(key) +
                    "' (known: host, port, timeout, handshaketimeout, sendtimeout, portfile)";
            return false;
        }
    }
    return true;
}

} // namespace vell

// Feeds arbitrary bytes to the settings file parser. Whatever parses must
// come out of serialize() as a file that parses to the same values, and a
// value stored into it must read back exactly, awkward names and all.

#include "SettingsDocument.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdlib>

using gravlink::settings::detail::ParseError;
using gravlink::settings::detail::SettingsDocument;

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    ParseError error;
    auto doc = SettingsDocument::parse(bytes, &error);
    if (!doc) {
        check(error.line >= 1 && !error.reason.isEmpty());
        return 0;
    }

    const QByteArray once = doc->serialize();
    auto again = SettingsDocument::parse(once, &error);
    check(again.has_value());
    check(again->serialize() == once);
    check(again->size() == doc->size());

    // The input as UTF-16 code units, lone surrogates included, becomes a
    // name and a value.
    const QString text(reinterpret_cast<const QChar *>(data), static_cast<qsizetype>(size / 2));
    const QString app = QStringLiteral(" [A]=#") + text.left(8);
    doc->set(app, text, text, text);
    const QString *stored = doc->find(app, text, text);
    check(stored && *stored == text);
    auto reread = SettingsDocument::parse(doc->serialize(), &error);
    check(reread.has_value());
    const QString *back = reread->find(QStringLiteral(" [a]=#") + text.left(8), text, text);
    check(back && *back == text);
    return 0;
}

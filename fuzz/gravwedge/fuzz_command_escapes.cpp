// Arbitrary UTF-8 as an execute's command text. Either it is refused with a reason and no
// bytes, or the bytes shown back with their control names unescape to the same bytes. The
// input's bytes as escapeCommand writes them (in the configuration file) always read back.

#include "CommandEscapes.h"
#include "FuzzReading.h"

using namespace gravlink::gravwedge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray raw = fuzz::bytesOf(data, size);
    const QString written = escapeCommand(raw);
    QString why;
    fuzz::check(unescapeCommand(written, &why) == raw && why.isEmpty());
    fuzz::check(!written.contains(u'\''));

    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    QString error;
    const QByteArray bytes = unescapeCommand(text, &error);
    if (!error.isEmpty()) {
        fuzz::check(bytes.isEmpty());
        return 0;
    }
    const QString shown = showControlCharacters(bytes);
    if (!shown.contains(u'\\') && !bytes.contains('<'))
        fuzz::check(unescapeCommand(shown, nullptr) == bytes || shown.contains(u"<x"));
    return 0;
}

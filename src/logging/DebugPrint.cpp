#include "logging/DebugPrint.h"

#include <QtGlobal>

namespace {
// C0 controls, DEL and C1 controls: the characters a terminal may act on.
bool isControl(char16_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}
} // namespace

QString escapeControls(const QString &text)
{
    qsizetype first = 0;
    while (first < text.size() && !(isControl(text[first].unicode()) && text[first] != u'\t' && text[first] != u'\n'))
        ++first;
    if (first == text.size())
        return text;

    static constexpr char hex[] = "0123456789ABCDEF";
    QString escaped;
    escaped.reserve(text.size() + 8);
    escaped.append(QStringView(text).first(first));
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (!isControl(c) || c == u'\t' || c == u'\n') {
            escaped.append(QChar(c));
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            continue;
        } else {
            const char16_t code[] = {u'\\', u'x', char16_t(hex[c >> 4]), char16_t(hex[c & 0xF])};
            escaped.append(QStringView(code, 4));
        }
    }
    return escaped;
}

void debugPrint(const QString &text)
{
    // Straight to the installed handler: no QDebug stream, no category filter, no quoting.
    qt_message_output(QtDebugMsg, QMessageLogContext(), escapeControls(text));
}

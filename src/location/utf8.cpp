#include "location/utf8.h"

namespace korvel {

namespace {

bool isContinuation(uchar byte)
{
    return (byte & 0xc0) == 0x80;
}

// The length of the sequence that starts with lead, or 0 for a byte that can't start one.
int sequenceLength(uchar lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

// The second byte's range narrows for the leads whose sequences could be overlong, encode a
// surrogate or go past U+10FFFF.
bool secondByteFits(uchar lead, uchar second)
{
    switch (lead) {
    case 0xe0:
        return second >= 0xa0 && second <= 0xbf;
    case 0xed:
        return second >= 0x80 && second <= 0x9f;
    case 0xf0:
        return second >= 0x90 && second <= 0xbf;
    case 0xf4:
        return second >= 0x80 && second <= 0x8f;
    default:
        return isContinuation(second);
    }
}

} // namespace

bool isValidUtf8(const char *text, qsizetype length)
{
    const auto *bytes = reinterpret_cast<const uchar *>(text);
    for (qsizetype i = 0; i < length;) {
        const int size = sequenceLength(bytes[i]);
        if (size == 0 || size > length - i)
            return false;
        if (size > 1 && !secondByteFits(bytes[i], bytes[i + 1]))
            return false;
        for (int k = 2; k < size; ++k) {
            if (!isContinuation(bytes[i + k]))
                return false;
        }
        i += size;
    }
    return true;
}

QString printableText(QStringView text)
{
    QString printed;
    printed.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'\\') {
            printed += QStringView(u"\\\\");
        } else if (u < 0x20 || u == 0x7f) {
            printed += QStringView(u"\\x");
            printed += QString::number(u, 16).rightJustified(2, u'0');
        } else if ((u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029) {
            printed += QStringView(u"\\u");
            printed += QString::number(u, 16).rightJustified(4, u'0');
        } else {
            printed += c;
        }
    }
    return printed;
}

} // namespace korvel

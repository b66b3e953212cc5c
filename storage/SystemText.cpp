/*
 * Converts between UTF-16 and the system's 8-bit text through one Widen and Encode pair per
 * platform. Decode and EncodeExactly run that pair in opposite orders and compare the result with
 * their input.
 */
#include "SystemText.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace SystemText {

#ifdef Q_OS_WIN

QString Widen(QByteArrayView bytes)
{
    // The Windows call fails on a length of zero, so empty input is answered here.
    if (bytes.isEmpty())
        return {};
    // Without an output buffer the call only measures; the explicit length keeps a terminator out
    // of n.
    const int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    QString wide(n, Qt::Uninitialized);
    MultiByteToWideChar(CP_ACP, 0, bytes.data(), int(bytes.size()), reinterpret_cast<wchar_t*>(wide.data()), n);
    return wide;
}

QByteArray Encode(QStringView text)
{
    if (text.isEmpty())
        return {};
    const auto* wide = reinterpret_cast<const wchar_t*>(text.utf16());
    const int n = WideCharToMultiByte(CP_ACP, 0, wide, int(text.size()), nullptr, 0, nullptr, nullptr);
    QByteArray bytes(n, Qt::Uninitialized);
    WideCharToMultiByte(CP_ACP, 0, wide, int(text.size()), bytes.data(), n, nullptr, nullptr);
    return bytes;
}

#else

QByteArray Encode(QStringView text) { return text.toUtf8(); }

QString Widen(QByteArrayView bytes) { return QString::fromUtf8(bytes); }

#endif

// Both ways, and the text must come back as it was: a look-alike, a "?" or
// a replacement character does not.
std::optional<QString> Decode(QByteArrayView bytes)
{
    QString text = Widen(bytes);
    // In UTF-8 the lone byte FF widens to U+FFFD, which encodes as EF BF BD, so nothing is
    // returned.
    if (Encode(text) != bytes)
        return std::nullopt;
    return text;
}

std::optional<QByteArray> EncodeExactly(QStringView text)
{
    QByteArray bytes = Encode(text);
    if (Widen(bytes) != text)
        return std::nullopt;
    return bytes;
}

} // namespace SystemText

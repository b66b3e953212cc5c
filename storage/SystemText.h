#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

// The system's 8-bit text, in which the game reads its configuration file
// and names its profiles' files: on Windows the ANSI code page, elsewhere
// UTF-8.
namespace SystemText {

// The text in UTF-16 as the system converts it (on Windows as the ANSI
// functions do); bytes that are no text of the code page become replacement
// characters.
QString Widen(QByteArrayView bytes);

// The text in UTF-16; nothing when the bytes are no text of the code page,
// or would not come back the same.
std::optional<QString> Decode(QByteArrayView bytes);

// The text in the code page when it holds every character of it exactly;
// nothing otherwise.
std::optional<QByteArray> EncodeExactly(QStringView text);

// The text in the code page as a program of that code page gets it: on
// Windows as the ANSI functions convert it, letters the code page lacks
// becoming look-alikes or "?".
QByteArray Encode(QStringView text);

} // namespace SystemText

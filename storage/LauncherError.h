#pragma once

#include <QString>

#include <exception>
#include <string>

// The launcher's own error class. The application's error box shows the
// message of this class; any other exception shows an empty box.
class Exception : public std::exception {
public:
    explicit Exception(QString message);

    const QString& Message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// What the system calls an error number ("No space left on device"): the
// text the launcher shows after its own words when a call fails.
QString SystemErrorText(int error);

#ifdef Q_OS_WIN
// The same for a Win32 error code (GetLastError), from FormatMessageW,
// without a full stop at the end. A message that names its file by an
// insert ("Bad EXE format for %1.") names fileName there.
QString WindowsErrorText(unsigned long error, const QString& fileName = {});
#endif

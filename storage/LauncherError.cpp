#include "LauncherError.h"

#include <system_error>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

Exception::Exception(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toStdString())
{
}

QString SystemErrorText(int error) { return QString::fromStdString(std::generic_category().message(error)); }

#ifdef Q_OS_WIN
QString WindowsErrorText(unsigned long error, const QString& fileName)
{
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    QString message = n ? QString::fromWCharArray(text, int(n)).trimmed() : QStringLiteral("Error %1").arg(error);
    LocalFree(text);
    // The inserts are filled here, not by FormatMessageW: a message with more
    // inserts than arguments would make it read past them.
    if (!fileName.isEmpty())
        message.replace(QLatin1String("%1"), fileName);
    // The error box adds its own full stop.
    while (message.endsWith(u'.'))
        message.chop(1);
    return message;
}
#endif

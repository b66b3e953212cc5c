#include "LauncherError.h"

#include <system_error>

Exception::Exception(QString message)
    : m_message(std::move(message)), m_utf8(m_message.toStdString())
{
}

QString SystemErrorText(int error) { return QString::fromStdString(std::generic_category().message(error)); }

#include "SafeFiles.h"

namespace SafeFiles {

QString SavingName(const QString& path) { return path + QLatin1String(SavingSuffix); }

QString NotRegularFile() { return QStringLiteral("Not a regular file"); }

} // namespace SafeFiles

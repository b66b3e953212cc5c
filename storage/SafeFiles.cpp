#include "SafeFiles.h"

namespace SafeFiles {

QString SavingName(const QString& path) { return path + QLatin1String(SavingSuffix); }

QString SavedOldName(const QString& path) { return SavingName(path) + QLatin1String("-old"); }

QString NotRegularFile() { return QStringLiteral("Not a regular file"); }

Recovery RecoveryOf(const Leftovers& found)
{
    Recovery recovery;
    recovery.restoreOld = !found.file && found.saving && found.savedOld;
    recovery.removeSaving = found.saving;
    recovery.removeSavedOld = found.savedOld && !recovery.restoreOld;
    return recovery;
}

InPlaceImage MakeInPlaceImage(const QByteArray& bytes, qsizetype oldSize, QByteArrayView blankLine)
{
    if (bytes.size() >= oldSize || blankLine.isEmpty())
        return {bytes, {}};
    // An odd last byte of a UTF-16 file stays last: blank lines put after
    // it would pair their bytes with it and with each other, and a reader
    // would take the last value's line on into a foreign character.
    const qsizetype tailSize = bytes.size() % blankLine.size();
    InPlaceImage result{bytes.chopped(tailSize), bytes.right(tailSize)};
    const qsizetype room = oldSize - bytes.size();
    result.image += blankLine.toByteArray().repeated(room / blankLine.size());
    result.image.append(room % blankLine.size(), '\n');
    result.image += result.tail;
    return result;
}

} // namespace SafeFiles

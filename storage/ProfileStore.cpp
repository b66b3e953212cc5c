#include "ProfileStore.h"

#include "GameFiles.h"
#include "IniFile.h"
#include "SafeFiles.h"
#include "SystemText.h"

#include <QFile>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace ProfileStore {

namespace {

fs::path ProfilePath(const QByteArray& name)
{
    return SafeFiles::PathOf(QByteArray(Folder) + name + Extension);
}

fs::path TemplatePath()
{
    return SafeFiles::PathOf(QByteArray(Folder) + TemplateFileName);
}

// The whole template, or nothing: it is copied under a hidden name and moved
// into place when complete, never over a file that exists, there or in the
// VirtualStore where the game sees both.
Outcome CopyNew(const fs::path& from, const fs::path& to)
{
    if (GameFiles::Exists(to))
        return {Outcome::Exists, {}};
    if (const GameFiles::Refusal refusal = GameFiles::SaveRefusal(to); refusal.Refused())
        return {Outcome::Failed, refusal.Text(), true};
    const fs::path target = GameFiles::WritePath(to);
    QString error;
    try {
        GameFiles::PrepareWrite(to, target);
    } catch (const SafeFiles::Failure& failure) {
        return {Outcome::Failed, failure.reason};
    }
    switch (SafeFiles::CopyToNewFile(GameFiles::ReadPath(from), target, &error)) {
    case SafeFiles::CopyResult::Done:
        return {};
    case SafeFiles::CopyResult::Exists:
        return {Outcome::Exists, {}};
    case SafeFiles::CopyResult::Failed:
        break;
    }
    return {Outcome::Failed, error};
}

bool SameAscii(GameFiles::NativeName name, const char* ascii)
{
    size_t i = 0;
    for (; ascii[i]; ++i)
        if (i >= name.size() || name[i] != static_cast<unsigned char>(ascii[i]))
            return false;
    return i == name.size();
}

// Whether a folder entry "<name>.st" is a profile: not hidden, not the template.
bool IsProfileFile(GameFiles::NativeName file)
{
    return !file.empty() && file.front() != '.' && !SameAscii(file, TemplateFileName);
}

Profile Listed(GameFiles::NativeName file)
{
    const GameFiles::NativeName base = file.substr(0, file.size() - std::char_traits<char>::length(Extension));
    Profile profile;
    profile.file = fs::path(fs::path::string_type(file));
#ifdef Q_OS_WIN
    profile.shown = QString::fromWCharArray(base.data(), qsizetype(base.size()));
    const std::optional<QByteArray> bytes = SystemText::EncodeExactly(profile.shown);
    profile.gameCanOpen = bytes.has_value();
    profile.name = bytes.value_or(QByteArray());
#else
    profile.name = QByteArray(base.data(), qsizetype(base.size()));
    profile.shown = QFile::decodeName(profile.name);
#endif
    return profile;
}

// The name as NTFS compares it.
QString NtfsKey(QStringView name)
{
    QString key(name.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < name.size(); ++i)
        key[i] = QChar(NtfsUpcase(name[i].unicode()));
    return key;
}

// The file's whole name, extension included, as NTFS holds it.
QString FileName(const Profile& profile)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(profile.file.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(profile.file.native()));
#endif
}

// The names that Windows opens as devices, whatever follows them after a ".".
bool IsDeviceName(QByteArrayView name)
{
    const qsizetype dot = name.indexOf('.');
    QByteArrayView base = name.first(dot < 0 ? name.size() : dot);
    while (base.endsWith(' '))
        base.chop(1);
    const QByteArray upper = base.toByteArray().toUpper();
    for (const char* device : {"NUL", "CON", "PRN", "AUX"})
        if (upper == device)
            return true;
    return upper.size() == 4 && (upper.startsWith("COM") || upper.startsWith("LPT")) && upper[3] >= '1'
           && upper[3] <= '9';
}

} // namespace

char16_t NtfsUpcase(char16_t unit)
{
    // Most names are ASCII: no table is looked at for them.
    if (unit < 0x80)
        return unit >= u'a' && unit <= u'z' ? char16_t(unit - (u'a' - u'A')) : unit;
    if (QChar::isSurrogate(unit))
        return unit;
    char32_t upper = QChar::toUpper(char32_t(unit));
    if (upper == unit)
        upper = QChar::toTitleCase(char32_t(unit));
    if (upper == unit || upper > 0xFFFF || QChar::toLower(upper) != unit
        || QChar::unicodeVersion(char32_t(unit)) > QChar::Unicode_5_1
        || QChar::unicodeVersion(upper) > QChar::Unicode_5_1)
        return unit;
    return char16_t(upper);
}

Listing ListProfiles(const QByteArray& current)
{
    // A game folder may hold thousands of profiles: the names are looked at
    // where the system hands them over, and only the listed ones are copied.
    std::vector<Profile> found;
    std::vector<QString> keys;
    GameFiles::ListFolder(SafeFiles::PathOf(Folder), Extension, [&](GameFiles::NativeName file) {
        if (IsProfileFile(file)) {
            found.push_back(Listed(file));
            keys.push_back(NtfsKey(FileName(found.back())));
        }
    });
    // The order a Windows player sees, whatever this file system's own, so
    // that the lists and the pictures are the same everywhere. Names equal
    // but for letter case (or, not being UTF-8, shown alike) follow their
    // own spelling.
    std::vector<size_t> order(found.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        const int byCase = keys[a].compare(keys[b]);
        return byCase != 0 ? byCase < 0 : found[a].file.native() < found[b].file.native();
    });
    Listing listing;
    listing.profiles.reserve(found.size());
    for (const size_t i : order) {
        if (found[i].gameCanOpen && found[i].name == current)
            listing.current = int(listing.profiles.size());
        listing.profiles.push_back(std::move(found[i]));
    }
    return listing;
}

Profile Named(const QByteArray& name)
{
    Profile profile;
    profile.name = name;
    profile.shown = QFile::decodeName(name);
    profile.file = SafeFiles::PathOf(name + Extension);
    return profile;
}

bool GameCanUse(const QByteArray& name)
{
    return ReadsBackUnchanged(name) && !IsDeviceName(name);
}

void EnsureDefaultProfile()
{
    if (GameFiles::IsRegularFile(ProfilePath(DefaultProfile)))
        return;
    (void)CopyNew(TemplatePath(), ProfilePath(DefaultProfile));
}

Outcome CreateProfileFile(const QByteArray& name)
{
    return CopyNew(TemplatePath(), ProfilePath(name));
}

Outcome DeleteProfileFile(const Profile& profile)
{
    const fs::path file = SafeFiles::PathOf(Folder) / profile.file;
    if (const GameFiles::Refusal refusal = GameFiles::DeleteRefusal(file); refusal.Refused())
        return {Outcome::Failed, refusal.Text(), true};
    try {
        GameFiles::Remove(file);
    } catch (const SafeFiles::Failure& failure) {
        return {Outcome::Failed, failure.reason};
    }
    return {};
}

} // namespace ProfileStore

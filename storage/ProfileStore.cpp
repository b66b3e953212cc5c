#include "ProfileStore.h"

#include "GameFiles.h"
#include "IniFile.h"
#include "SafeFiles.h"
#include "SystemText.h"

#include <QFile>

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

void Add(Listing& listing, GameFiles::NativeName file, const QByteArray& current)
{
    listing.profiles.push_back(Listed(file));
    const Profile& added = listing.profiles.back();
    if (added.gameCanOpen && added.name == current)
        listing.current = int(listing.profiles.size()) - 1;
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

Listing ListProfiles(const QByteArray& current)
{
    // A game folder may hold thousands of profiles: the names are looked at
    // where the system hands them over, and only the listed ones are copied.
    Listing listing;
    GameFiles::ListFolder(SafeFiles::PathOf(Folder), Extension, [&](GameFiles::NativeName file) {
        if (IsProfileFile(file))
            Add(listing, file, current);
    });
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

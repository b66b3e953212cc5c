#include "ProfileStore.h"

#include "IniFile.h"
#include "LauncherError.h"
#include "SafeFiles.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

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

Outcome Failure(int error)
{
    return {Outcome::Failed, SystemErrorText(error)};
}

// The whole template, or nothing: it is copied under a hidden name and moved
// into place when complete, never over a file that exists.
Outcome CopyNew(const fs::path& from, const fs::path& to)
{
    QString error;
    switch (SafeFiles::CopyToNewFile(from, to, &error)) {
    case SafeFiles::CopyResult::Done:
        return {};
    case SafeFiles::CopyResult::Exists:
        return {Outcome::Exists, {}};
    case SafeFiles::CopyResult::Failed:
        break;
    }
    return {Outcome::Failed, error};
}

// Whether a folder entry "<name>.st" is a profile: not hidden, not the template.
bool IsProfileFile(std::string_view file)
{
    return !file.starts_with('.') && file != TemplateFileName;
}

void Add(Listing& listing, std::string_view file, const QByteArray& current)
{
    listing.names.emplace_back(file.data(), qsizetype(file.size() - std::string_view(Extension).size()));
    if (listing.names.back() == current)
        listing.current = int(listing.names.size()) - 1;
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
    SafeFiles::ListFolder(Folder, Extension, [&](std::string_view file) {
        if (IsProfileFile(file))
            Add(listing, file, current);
    });
    return listing;
}

bool GameCanUse(const QByteArray& name)
{
    return ReadsBackUnchanged(name) && !IsDeviceName(name);
}

void EnsureDefaultProfile()
{
    std::error_code ec;
    if (fs::is_regular_file(ProfilePath(DefaultProfile), ec))
        return;
    (void)CopyNew(TemplatePath(), ProfilePath(DefaultProfile));
}

Outcome CreateProfileFile(const QByteArray& name)
{
    return CopyNew(TemplatePath(), ProfilePath(name));
}

Outcome DeleteProfileFile(const QByteArray& name)
{
    std::error_code ec;
    const fs::path path = ProfilePath(name);
    // A folder named like a profile is not the launcher's to remove.
    if (fs::is_directory(fs::symlink_status(path, ec)))
        return Failure(EISDIR);
    fs::remove(path, ec);
    if (ec)
        return {Outcome::Failed, QString::fromStdString(ec.message())};
    return {};
}

} // namespace ProfileStore

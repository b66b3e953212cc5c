#include "ProfileStore.h"

#include "LauncherError.h"
#include "SafeFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#ifndef Q_OS_WIN
#include <dirent.h>
#endif

namespace fs = std::filesystem;

namespace ProfileStore {

namespace {

fs::path ProfilePath(const QByteArray& name)
{
    return fs::path((QByteArray(Folder) + name + Extension).toStdString());
}

fs::path TemplatePath()
{
    return fs::path(std::string(Folder) + TemplateFileName);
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

} // namespace

namespace {

// Whether a folder entry is a profile: "<name>.st", not hidden, not the template.
bool IsProfileFile(std::string_view file)
{
    return file.ends_with(std::string_view(Extension)) && !file.starts_with('.') && file != TemplateFileName;
}

void Add(Listing& listing, std::string_view file, const QByteArray& current)
{
    listing.names.emplace_back(file.data(), qsizetype(file.size() - std::string_view(Extension).size()));
    if (listing.names.back() == current)
        listing.current = int(listing.names.size()) - 1;
}

} // namespace

Listing ListProfiles(const QByteArray& current)
{
    // A game folder may hold thousands of profiles: the names are looked at
    // where the system hands them over, and only the listed ones are copied.
    Listing listing;
#ifdef Q_OS_WIN
    std::error_code ec;
    fs::directory_iterator it(Folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (IsProfileFile(name))
            Add(listing, name, current);
    }
#else
    // The system's own listing: the start-up reads no more than it needs.
    if (DIR* folder = ::opendir(Folder)) {
        while (const dirent* entry = ::readdir(folder)) {
            const std::string_view file(entry->d_name);
            if (IsProfileFile(file))
                Add(listing, file, current);
        }
        ::closedir(folder);
    }
#endif
    return listing;
}

void EnsureDefaultProfile()
{
    if (QFileInfo(QFile::decodeName(QByteArray(Folder) + DefaultProfile + Extension)).isFile())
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

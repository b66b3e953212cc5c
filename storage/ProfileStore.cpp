#include "ProfileStore.h"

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
    return fs::path((QByteArray(Folder) + name + Extension).toStdString());
}

fs::path TemplatePath()
{
    return fs::path(std::string(Folder) + TemplateFileName);
}

Outcome Failure(int error)
{
    return {Outcome::Failed, QString::fromStdString(std::generic_category().message(error))};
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

Listing ListProfiles(const QByteArray& current)
{
    // A game folder may hold thousands of profiles: the names are looked at
    // in place, and only the listed ones are copied.
    const std::string_view extension(Extension);
    Listing listing;
    std::error_code ec;
    fs::directory_iterator it(Folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
#ifdef _WIN32
        const std::string name = it->path().filename().string();
        const std::string_view file(name);
#else
        const std::string& path = it->path().native();
        const std::string_view file = std::string_view(path).substr(path.rfind('/') + 1);
#endif
        if (!file.ends_with(extension) || file.starts_with('.') || file == TemplateFileName)
            continue;
        listing.names.emplace_back(file.data(), qsizetype(file.size() - extension.size()));
        if (listing.names.back() == current)
            listing.current = int(listing.names.size()) - 1;
    }
    return listing;
}

void EnsureDefaultProfile()
{
    const fs::path target = ProfilePath(DefaultProfile);
    std::error_code ec;
    if (fs::is_regular_file(target, ec))
        return;
    (void)CopyNew(TemplatePath(), target);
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

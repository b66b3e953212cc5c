#include "ProfileStore.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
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

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

Outcome Failure(int error)
{
    return {Outcome::Failed, QString::fromStdString(std::generic_category().message(error))};
}

// Copies the whole template into a file that this call creates itself:
// "x" opens exclusively, so an existing file is never touched.
Outcome CopyNew(const fs::path& from, const fs::path& to)
{
    File in(std::fopen(from.string().c_str(), "rb"));
    if (!in)
        return Failure(errno);
    File out(std::fopen(to.string().c_str(), "wbx"));
    if (!out)
        return errno == EEXIST ? Outcome{Outcome::Exists, {}} : Failure(errno);
    char buffer[64 * 1024];
    int error = 0;
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, in.get());
        if (n > 0 && std::fwrite(buffer, 1, n, out.get()) != n) {
            error = errno;
            break;
        }
        if (n < sizeof buffer) {
            if (std::ferror(in.get()))
                error = errno;
            break;
        }
    }
    if (std::fclose(out.release()) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        // The half-made file is ours; leaving it would pass for a profile.
        std::error_code ec;
        fs::remove(to, ec);
        return Failure(error);
    }
    return {};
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

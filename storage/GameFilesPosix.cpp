// Elsewhere than on Windows nothing is virtualized: no protected folder, and
// a folder's listing is the system's own.
#include "GameFiles.h"

#include <dirent.h>

namespace GameFiles {

System ThisSystem() { return {}; }

void ListOneFolder(const std::filesystem::path& folder, const char* suffix, const std::function<void(NativeName)>& found)
{
    // The system's own listing: the start-up reads no more than it needs.
    DIR* entries = opendir(folder.c_str());
    if (!entries)
        return;
    while (const dirent* entry = readdir(entries)) {
        const NativeName name(entry->d_name);
        if (name.ends_with(suffix))
            found(name);
    }
    closedir(entries);
}

} // namespace GameFiles

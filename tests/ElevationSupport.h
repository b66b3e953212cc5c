#pragma once

// Windows' facts for the window tests where only an administrator may save.

#include "Elevation.h"
#include "GameFiles.h"
#include "GuiTestSupport.h"

#include <QDir>

#include <filesystem>

// The facts of a game folder below Program Files whose game runs as
// administrator, for a standard user who may change nothing there.
inline GameFiles::System AdministratorOnlyFacts(const GuiTest::GameFolder& game)
{
    GameFiles::System system;
    system.folders.protectedFolders = {QDir(game.Path(".")).absolutePath()};
    system.folders.localAppData = game.Path("Local");
    system.token = {false, true, false};
    system.game = [] { return VirtualStore::Game{VirtualStore::Level::Unspecified, VirtualStore::Level::RequireAdministrator}; };
    system.mayWrite = [](const std::filesystem::path&) { return false; };
    system.mayDelete = system.mayWrite;
    return system;
}

// Puts this machine's facts and the real start of an elevated launcher back.
struct FactsRestored {
    FactsRestored() = default;
    FactsRestored(const FactsRestored&) = delete;
    FactsRestored& operator=(const FactsRestored&) = delete;
    ~FactsRestored()
    {
        GameFiles::UseSystem(std::nullopt);
        Elevation::SetStarter({});
    }
};

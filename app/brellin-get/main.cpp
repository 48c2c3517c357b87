// brellin-get: fetch URLs with the download engine, from a terminal or a script.
#include "app/brellin-get/VornGetBatch.h"
#include "app/brellin-get/VornGetConsole.h"
#include "app/brellin-get/VornGetExitStatus.h"
#include "app/brellin-get/VornGetOptions.h"
#include "app/brellin-get/VornGetOutput.h"
#include "app/brellin-get/VornGetStored.h"
#include "base/VornBaseLib.h"
#include "base/VornKnownFolders.h"
#include "storage/VornDatabase.h"
#include "storage/VornSettings.h"

#include <iostream>

namespace {

// The browser-extension origins allowed to use the desktop program's browser link.
int runExtensionCommand(const VornGetOptions& options) {
    // Any command other than ALLOW_EXTENSION forgets the origin; main calls this only for the two
    // extension commands.
    const bool allow = options.command == VornGetOptions::Command::ALLOW_EXTENSION;
    if (!(allow ? VornSettings::AllowExtension(options.extensionOrigin)
                : VornSettings::ForgetExtension(options.extensionOrigin))) {
        std::cerr << "brellin-get: cannot store the setting AllowedExtensions in "
                  << VornSettings::File().Path().string() << std::endl;
        return VornGetExitStatus::EXIT_FILE;
    }
    return VornGetExitStatus::EXIT_COMPLETE;
}

int runStoredCommand(const VornGetOptions& options) {
    VornDatabase database;
    // The database is opened only for --list and --remove; failing to open it is EXIT_FILE.
    if (!database.Open(VornKnownFolders::DataFolder())) {
        std::cerr << "brellin-get: cannot open the download database in "
                  << VornKnownFolders::DataFolder().string() << std::endl;
        return VornGetExitStatus::EXIT_FILE;
    }
    if (options.command == VornGetOptions::Command::LIST) {
        return VornGetStored::List(database, options.json);
    }
    // Only LIST and REMOVE reach this function, so anything else here is a remove.
    return VornGetStored::Remove(database, options.storedId, options.quiet);
}

} // namespace

int main(int argc, char** argv) {
    // argv[0], the program's name, is left out.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    VornGetOptions options;
    std::string error;
    if (!VornGetOptions::Parse(arguments, options, error)) {
        // The error goes through Printable because it may quote the user's arguments.
        std::cerr << "brellin-get: " << VornGetOutput::Printable(error) << "\n"
                  << "Try 'brellin-get --help' for the options.\n";
        return VornGetExitStatus::EXIT_USAGE;
    }
    // Help and version are answered before the library and console are set up, so they touch no
    // data folder or settings.
    if (options.command == VornGetOptions::Command::HELP) {
        std::cout << VornGetOptions::Usage();
        return VornGetExitStatus::EXIT_COMPLETE;
    }
    if (options.command == VornGetOptions::Command::VERSION) {
        std::cout << VornGetOptions::Version();
        return VornGetExitStatus::EXIT_COMPLETE;
    }
    // Set up before any command that uses the database, settings or engine.
    VornBaseLib library;
    library.Initialise();
    VornGetConsole::Install();
    if (options.command == VornGetOptions::Command::LIST ||
        options.command == VornGetOptions::Command::REMOVE) {
        return runStoredCommand(options);
    }
    if (options.command == VornGetOptions::Command::ALLOW_EXTENSION ||
        options.command == VornGetOptions::Command::FORGET_EXTENSION) {
        return runExtensionCommand(options);
    }
    // Every other command is a download run, and the batch's answer becomes the process exit
    // status.
    VornGetBatch batch(options);
    return batch.Run();
}

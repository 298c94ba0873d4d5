// CWayfetchUnoApp: the application object and its start-up. Start-up finds the state folder,
// copies the data block out into the working copy, notices a replaced build, loads the settings
// store and reads the run-wide values; the run sequence takes over from there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/ini_store.h"
#include "app/run_layout.h"
#include "app/wizard_picture.h"
#include "platform/run_lock.h"

namespace wf {

// What start-up hands to the run sequence.
struct RunContext {
    bool freshStart = false;   // this start extracted the working copy
    bool stateInTemp = false;  // no data folder: the files lie in the private temporary folder
    std::string programPath;   // full path of the running program
    std::string progName;      // program file name without its last extension
    std::string commandLine;   // trimmed, one pair of surrounding quotes removed
    std::string stateFolder;   // with a trailing "/"
    std::string workingCopy;   // stateFolder + progName + ".data" (also the download list)
    std::string pristineCopy;  // workingCopy + "0", loaded into the settings store
    std::string extractTemp;   // workingCopy + "X", only for comparing builds
    std::string facePage;      // stateFolder + progName + ".htm"

    // run-wide values from the settings store
    int64_t speedLimitBytes = 0;  // 0 = no limit
    bool closeWhenDone = false;
    bool debug = false;
    RunLayout layout;  // the dialog templates of the run
    WizardPicture picture;  // the block's wizard picture, or none

    std::unique_ptr<IniStore> settings;  // the pristine copy
    // Held for the whole run, so a second copy of the same program does not fetch the same files
    // into the same partial files (stateFolder + progName + ".lock").
    std::unique_ptr<CRunLock> runLock;
};

class CWayfetchUnoApp {
  public:
    // The one application object of the process.
    static CWayfetchUnoApp& Instance();

    // Runs start-up with the given program path and command-line words. Returns false when the run
    // cannot start (no data block, extraction error, no safe state folder); the message has been
    // shown then.
    bool InitInstance(const std::string& programPath, const std::string& commandLine);

    RunContext& Context() { return *m_context; }

    // Resets to a new, empty context (tests run start-up several times in one process).
    void Reset();

  private:
    bool PrepareWorkingCopy();

    std::unique_ptr<RunContext> m_context = std::make_unique<RunContext>();
};

// ProgName of a program path: the file name up to its last "."; a name without a usable dot
// gives the whole name, so every program keeps a state of its own.
std::string ProgNameOf(const std::string& programPath);

// Trims blanks and removes one pair of matching surrounding quotes.
std::string NormaliseCommandLine(const std::string& commandLine);

// The normalised command line asks for the help text ("--help" or "-h").
bool AsksForHelp(const std::string& commandLine);

// What "--help" prints: what the program is, the download its data block names (or that it carries
// none), and the options it takes. Reads the block without extracting it: nothing is written.
std::string HelpText(const std::string& programPath);

}  // namespace wf

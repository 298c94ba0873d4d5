#include "app/startup.h"

#include <cstdio>

#include "app/app_name.h"
#include "app/data_block.h"
#include "app/folder_paths.h"
#include "app/settings.h"
#include "platform/desktop_proxy.h"
#include "platform/folders.h"
#include "platform/fs.h"
#include "platform/launcher.h"
#include "platform/mapped_file.h"
#include "platform/message_box.h"
#include "platform/profile.h"
#include "res/strings.h"
#include "util/text.h"

namespace wf {

std::string ProgNameOf(const std::string& programPath) {
    size_t slash = programPath.find_last_of("/\\");
    std::string file = slash == std::string::npos ? programPath : programPath.substr(slash + 1);
    size_t dot = file.find_last_of('.');
    std::string name = dot == std::string::npos ? file : file.substr(0, dot);
    // ".hidden" would give "", which every such program would share.
    return name.empty() ? file : name;
}

std::string NormaliseCommandLine(const std::string& commandLine) {
    size_t b = commandLine.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = commandLine.find_last_not_of(" \t\r\n");
    std::string s = commandLine.substr(b, e - b + 1);
    if (s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
        s = s.substr(1, s.size() - 2);
    return s;
}

bool AsksForHelp(const std::string& commandLine) {
    return commandLine == "--help" || commandLine == "-h";
}

std::string HelpText(const std::string& programPath) {
    const std::string file = FileNameOf(programPath).empty() ? "wayfetch" : FileNameOf(programPath);
    std::string appName, name;
    int files = 0;
    bool block = false;
    CMappedFile image;
    if (image.Open(programPath)) {
        const std::string_view bytes = image.View();
        const BlockSpan span = FindDataBlock(bytes);
        if (span.found) {
            block = true;
            IniStore store;
            store.SetReadOnly(true);
            store.LoadText(bytes.substr(span.begin, span.end - span.begin));
            appName = Trim(store.GetString("Branded", "AppName", ""));
            name = Trim(store.GetString("Tote", "Name", ""));
            char section[16];
            // The file sections are [0000] to [0100].
            for (int slot = 0; slot <= 100; ++slot) {
                std::snprintf(section, sizeof section, "%04d", slot);
                if (!Trim(store.GetString(section, "URL", "")).empty()) ++files;
            }
        }
    }
    std::string text = file + " is a download assistant: it downloads the files named in the data block\n"
                              "built into it, and a run that stops resumes where it left off.\n\n";
    if (!block) {
        text += "This copy carries no data block, so it has nothing to download (a publisher adds one with "
                "wayfetch-build).\n";
    } else {
        const std::string title = !name.empty() ? name : !appName.empty() ? appName : ProgNameOf(programPath);
        text += "Download: " + title;
        if (!appName.empty() && appName != title) text += " (" + appName + ")";
        text += ", " + std::to_string(files) + (files == 1 ? " file" : " files") + ".\n";
    }
    text += "\nUsage: " + file + " [/REPORT | /DEBUG | --help]\n"
            "  /REPORT     list the files to be downloaded, then end without downloading\n"
            "  /DEBUG      download, with the transfer details turned on (the d key on a terminal, the\n"
            "              Options menu in a window); the setting stays for later runs\n"
            "  --help, -h  show this text and end\n"
            "/REPORT and /DEBUG are read in any case. Without an option the download starts, or goes on\n"
            "where it stopped; Ctrl+C stops it so that the next start resumes.\n";
    return text;
}

CWayfetchUnoApp& CWayfetchUnoApp::Instance() {
    static CWayfetchUnoApp app;
    return app;
}

void CWayfetchUnoApp::Reset() {
    m_context = std::make_unique<RunContext>();
    SetAppName("");
}

bool CWayfetchUnoApp::InitInstance(const std::string& programPath, const std::string& commandLine) {
    RunContext& c = *m_context;
    c.commandLine = NormaliseCommandLine(commandLine);
    c.programPath = programPath;
    c.progName = ProgNameOf(programPath);

    c.stateFolder = StateFolder(&c.stateInTemp);
    std::string folder = c.stateFolder.empty() ? "" : c.stateFolder.substr(0, c.stateFolder.size() - 1);
    // The state folder holds the user's download list: it must be ours alone, and not a link that
    // someone else could point elsewhere.
    if (folder.empty() || !MakeFolders(folder) || !IsPrivateFolder(folder)) {
        ShowMessageBox(AppTextFormat(IDS_STATE_FOLDER_UNSAFE, folder.empty() ? "(none)" : folder),
                       MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    c.workingCopy = c.stateFolder + c.progName + ".data";
    c.pristineCopy = c.workingCopy + "0";
    c.extractTemp = c.workingCopy + "X";
    c.facePage = c.stateFolder + c.progName + ".htm";

    // One run of a program at a time: a second copy would fetch every file again into the same
    // partial files and spoil the first one's.
    c.runLock = std::make_unique<CRunLock>();
    if (c.runLock->Take(c.stateFolder + c.progName + ".lock") == CRunLock::Result::kBusy) {
        ShowMessageBox(AppText(IDS_RUN_GOING_ON), MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    // Temporary files of a start or a save stopped half-way: nothing else ever removes them, and
    // the state folder is only removed when empty.
    RemoveStaleTempFiles(folder, c.progName + ".");
    RemoveStaleLauncherTemps(DesktopFolder());
    if (const std::string data = DataHomeFolder(); !data.empty()) RemoveStaleLauncherTemps(data + "/applications");

    // A fresh start has nothing to lose until its first bytes or answers: its first writes need
    // not wait for the disk.
    if (FileSize(c.workingCopy) <= 0) {
        DeferSyncs();
        // Its save page asks whether to use the desktop's proxy: the helper that reads it starts now.
        if (ReadInt("UseProxy", 0) == 0) PrefetchGnomeProxySettings();
    }
    {
        // A mark, not progress: the profile reaches the disk with the run's first record (or the
        // clean-up), not before the first request.
        CHeldSyncs held;
        CProfile::User().WriteInt("CustomizedApps", c.progName, 1);
    }

    if (!PrepareWorkingCopy()) return false;

    c.speedLimitBytes = static_cast<int64_t>(c.settings->GetInt("Tote", "SpeedLimitKPS", 0)) * 1024;
    if (c.speedLimitBytes < 0) c.speedLimitBytes = 0;
    c.closeWhenDone = c.settings->GetInt("Tote", "CloseWhenDone", 0) != 0;
    c.debug = c.settings->GetInt("Tote", "Debug", 0) != 0;
    // The publisher's picture, when the block has one, decides the picture layouts.
    c.picture = ReadWizardPicture(*c.settings);
    c.layout = ChooseLayout(*c.settings, c.picture.png.empty() ? 0 : c.picture.height);
    SetAppName(c.settings->GetString("Branded", "AppName", ""));
    return true;
}

bool CWayfetchUnoApp::PrepareWorkingCopy() {
    RunContext& c = *m_context;
    for (;;) {
        if (FileSize(c.workingCopy) == 0) RemoveFile(c.workingCopy);
        c.freshStart = false;
        if (!FileExists(c.workingCopy)) {
            if (!ExtractDataBlock(c.programPath, c.workingCopy)) return false;
            if (!CopyFileAtomic(c.workingCopy, c.pristineCopy)) {
                ShowMessageBox(AppText(IDS_EXTRACT_ERROR), MB_OK);
                return false;
            }
            c.freshStart = true;
        }
        c.settings = std::make_unique<IniStore>();
        c.settings->Load(c.pristineCopy);
        RemoveFile(c.extractTemp);
        if (c.freshStart) return true;

        // A continued run: was the program replaced by another build since?
        if (!ExtractDataBlock(c.programPath, c.extractTemp)) return true;
        IniStore current;
        current.SetReadOnly(true);
        current.Load(c.extractTemp);
        // A pristine copy that holds no settings at all is damaged, not another build: the
        // program's own block takes its place, so the run keeps the publisher's settings.
        if (!c.settings->FindSection("Tote") && !c.settings->FindSection("Branded") &&
            (current.FindSection("Tote") || current.FindSection("Branded")) &&
            CopyFileAtomic(c.extractTemp, c.pristineCopy)) {
            c.settings = std::make_unique<IniStore>();
            c.settings->Load(c.pristineCopy);
        }
        RemoveFile(c.extractTemp);
        std::string oldBuilt = c.settings->GetString("Tote", "Built", "");
        std::string newBuilt = current.GetString("Tote", "Built", "");
        if (EqualsNoCase(oldBuilt, newBuilt)) return true;

        // The question names the program; take the name from the copy we are running on.
        SetAppName(c.settings->GetString("Branded", "AppName", ""));
        if (ShowMessageBox(AppText(IDS_BUILD_CHANGED), MB_YESNO | MB_ICONEXCLAMATION) == IDYES) {
            ShowMessageBox(AppText(IDS_FINISH_OLD_FIRST), MB_OK);
            return true;
        }
        for (const char* companion : {"", "0", "1", "2"}) RemoveFile(c.workingCopy + companion);
        c.settings.reset();
    }
}

}  // namespace wf

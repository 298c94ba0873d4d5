// Entry point: picks the user-interface back end, runs start-up, then the run.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/startup.h"
#include "engine/finish_file.h"
#include "platform/fs.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "protocols/protocol_factory.h"
#include "ui/backend.h"
#include "ui/gtk/gtk_host.h"
#include "ui/run_sequence.h"
#include "ui/term/term_backend.h"
#ifdef _WIN32
#include "ui/win32/win32_backend.h"
#endif

int main(int argc, char** argv) {
    // Before any thread starts: every thread inherits the blocked stop signals.
    wf::InstallInterruptHandling();
    // A server that drops the connection while we write must end that job, not the process (TLS
    // writes go through write(), which would end the process).
    wf::IgnoreBrokenPipes();
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    std::string self = wf::SelfExePath();
    if (self.empty() && argc > 0) self = argv[0];
    // Answered before anything opens or is written: help starts no window and no download.
    if (wf::AsksForHelp(wf::NormaliseCommandLine(commandLine))) {
        std::fputs(wf::HelpText(self).c_str(), stdout);
        return 0;
    }

    // Windows where there is a display and GTK loads; the terminal otherwise, which also serves
    // when WAYFETCH_UI=terminal asks for it.
    bool windows = false;
#ifdef _WIN32
    // Windows' own windows only when asked for, until every dialog has them: the console otherwise.
    if (const char* ui = std::getenv("WAYFETCH_UI"); ui && std::string(ui) == "windows") {
        std::string why;
        windows = wf::InstallWin32Backend(why);
        if (!windows) std::fprintf(stderr, "No window opened: %s; using the console.\n", why.c_str());
    }
#else
    if (wf::ChooseBackend(std::getenv("WAYFETCH_UI"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY")) ==
        wf::BackendWish::Windows) {
        std::string why;
        windows = wf::InstallGtkBackend(why);
        if (!windows) std::fprintf(stderr, "No window opened: %s; using the terminal.\n", why.c_str());
    }
#endif
    if (!windows) wf::InstallTerminalBackend();
    wf::InstallProtocolClients();
    // The crash tests stop the program between a file's rename and the record of it.
    if (const char* stop = std::getenv("WAYFETCH_TEST_KILL_AFTER_RENAME"); stop && *stop == '1')
        wf::SetAfterFinalRenameHook([] { wf::KillCurrentProcess(); });

    wf::CWayfetchUnoApp& app = wf::CWayfetchUnoApp::Instance();
    if (!app.InitInstance(self, commandLine)) return 2;
    return wf::RunSequence(app.Context());
}

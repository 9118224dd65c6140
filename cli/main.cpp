// Program entry of webkeep: the Qt core application object, the component, and the
// front end of Options.cpp. Standard output carries the usage text or the log;
// nothing is ever written to standard error.
#include <QCoreApplication>
#include <QtGlobal>

#include <cstdio>
#include <exception>
#include <vector>

#include <unistd.h>

#include "cli/Options.h"
#include "component/ZkMht.h"

namespace {

// Qt reports its own warnings (an unusual locale, say) on standard error; the tool
// keeps standard error silent, so every Qt message is dropped.
void dropQtMessage(QtMsgType, const QMessageLogContext&, const QString&) {}

// Exit code of a failed operation.
constexpr int kFailedExitCode = -2;

// A failure that escaped the operations: the component's log (when there is one)
// and the line that says so, on standard output like any failure's log.
int failedRun(const char* logText) noexcept {
    if (logText) std::fputs(logText, stdout);
    std::fputs("Unexpected failure.\n", stdout);
    return kFailedExitCode;
}

// Ends the process once a run has written all it writes: the archive or the unpacked
// files are closed and in place, and only the log on standard output is left. The
// objects' destructors and the libraries' exit handlers would only give back memory
// and handles that the system takes back anyway, so they are not run. The sanitizer
// build runs them, so that its leak check still sees every object freed.
void endRun(int exitCode) {
    std::fflush(stdout);
#ifndef WEBKEEP_FULL_EXIT
    ::_exit(exitCode);
#else
    (void)exitCode;
#endif
}

}  // namespace

int main(int argc, char* argv[]) {
    qInstallMessageHandler(dropQtMessage);
    // The argument bytes are kept before Qt sees the array, and handed to the
    // component unchanged: they are UTF-8 on this system.
    // Qt may take arguments it knows out of argv, so the front end reads a copy.
    const std::vector<const char*> args(argv, argv + argc);
    int exitCode;
    try {
        QCoreApplication app(argc, argv);
        ZkMht mht;
        try {
            exitCode = cli::runFrontEnd(int(args.size()), args.data(), mht, stdout);
            endRun(exitCode);
        } catch (...) {
            // The operations turn their own failures into log lines; anything that
            // still arrives here fails the run the same way, with the log printed.
            exitCode = failedRun(mht.lastErrorText());
        }
    } catch (...) {
        exitCode = failedRun(nullptr);
    }
    std::fflush(stdout);
    return exitCode;
}

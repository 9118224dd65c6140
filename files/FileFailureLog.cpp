/*
 * Writes failure lines to an optional log, keeping errno intact until the system's reason is read
 * from it.
 */
#include "files/FileFailureLog.h"

#include "base/WholeFileWrite.h"
#include "log/LogBase.h"

#include <cerrno>

void logOsError(LogBase* log) {
    if (log) log->logLastWindowsError();
}

void logFileFailure(LogBase* log, const std::string& file, const char* msg, bool osError) {
    if (!log) return;
    int saved = errno;
    log->logData("filename", file.c_str());
    log->logError(msg);
    errno = saved;
    if (osError) logOsError(log);
}

void logWriteFailure(LogBase* log, const FileWriteReport& report) {
    if (!log) return;
    if (!report.detail.empty()) log->logError(report.detail.c_str());
    // Set only after the detail line, since logging may change errno and logFileFailure takes the
    // system's reason from it.
    errno = report.osError;
    logFileFailure(log, report.file, report.failure ? report.failure : "", report.osError != 0);
}

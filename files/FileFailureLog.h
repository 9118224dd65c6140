// How the file layer says in the log that a file operation failed: the file, what
// failed and, when the system gave a reason, its error text.
#pragma once
#include <string>

class LogBase;
struct FileWriteReport;

// The system's reason for the last failure (errno as it stands), when there is a log.
void logOsError(LogBase* log);

// "filename", the message, and (with osError) the system's reason: errno as it was
// when the operation failed. Nothing without a log.
void logFileFailure(LogBase* log, const std::string& file, const char* msg, bool osError);

// A failed whole-file write as base/WholeFileWrite.h reports it: its explaining line
// first, then the failure as logFileFailure says it.
void logWriteFailure(LogBase* log, const FileWriteReport& report);

/*
 * Makes the folders a file needs and tells ahead of a write whether its target can be taken.
 * ensureParentDirectory cuts off the folder part and hands it to ensureDirectoryPath, which
 * creates what is missing, while checkOutputFolder creates nothing and asks the system about
 * access.
 */
#include "files/Folders.h"

#include "base/StringBuffer.h"
#include "files/FileFailureLog.h"
#include "files/Paths.h"
#include "log/LogBase.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool ensureDirectoryPath(const char* dirPath, LogBase& log, bool ownerOnly) {
    std::string s = toForwardSlashes(dirPath ? dirPath : "");
    if (s.empty()) return true;
    struct stat st;
    if (::stat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;

    // Walk the components from the start, creating each missing one.
    size_t pos = 0;
    // For "a/b" the prefixes are "a" (e = 1) and "a/b" (e = 3); pos then becomes 4, past the size,
    // and the loop ends.
    while (pos <= s.size()) {
        size_t e = s.find('/', pos);
        if (e == std::string::npos) e = s.size();
        // A leading or doubled '/' gives e == pos, an empty component with nothing to create.
        if (e > 0 && e > pos) {
            std::string prefix = s.substr(0, e);
            // EEXIST from mkdir is let through, since another process may create the folder after
            // this stat; the stat at the end settles whether it is one.
            if (::stat(prefix.c_str(), &st) == 0) {
                if (!S_ISDIR(st.st_mode)) {
                    log.logError("Path component exists and is not a directory.");
                    log.logData("dirPath", prefix.c_str());
                    return false;
                }
            } else if (::mkdir(prefix.c_str(), ownerOnly ? 0700 : 0777) != 0 && errno != EEXIST) {
                log.logError("Failed to create directory.");
                log.logData("dirPath", prefix.c_str());
                logOsError(&log);
                return false;
            }
        }
        pos = e + 1;
    }
    return ::stat(s.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ensureParentDirectory(const char* filePath, StringBuffer& folderOut, LogBase& log, bool ownerOnly) {
    std::string folder = folderOf(toForwardSlashes(filePath ? filePath : ""));
    folderOut.setString(folder);
    return ensureDirectoryPath(folder.c_str(), log, ownerOnly);
}

bool checkOutputFolder(const char* path, LogBase& log) {
    const std::string target = legalOpenPath(path ? path : "");
    std::string folder = folderOf(target);
    // A bare file name has no folder part, and stat on "" fails, so "." stands for the current
    // directory.
    if (folder.empty()) folder = ".";
    // Logging and getFullPath may change errno, so it is put back before logOsError is called.
    auto refuse = [&](const char* msg, bool osError) {
        const int saved = errno;
        log.logError(msg);
        log.logData("folder", getFullPath(folder).c_str());
        errno = saved;
        if (osError) logOsError(&log);
        return false;
    };
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return refuse("The output file's folder does not exist.", false);
        return refuse("The output file's folder does not allow new files.", true);
    }
    if (!S_ISDIR(st.st_mode)) {
        errno = 0;
        return refuse("The output file's folder is not a folder.", false);
    }
    // The rights of the user the program runs as, as the write will meet them.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return true;
    // The checks below may overwrite errno; the folder's own refusal is the one to report. lstat
    // keeps a symbolic link from counting as a regular file.
    const int saved = errno;
    // A file the user may write is written in place when its folder refuses new files.
    if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0)
        return true;
    errno = saved;
    return refuse("The output file's folder does not allow new files.", true);
}

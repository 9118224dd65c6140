/*
 * Keeps a log of an object's latest method call and renders it as text, XML or HTML. A call begins
 * with enterMethodContext, which discards the previous log and records details of the build,
 * machine and user; later lines join that log until the context is left. The host and user names
 * are looked up once and shared by all objects in the process, while the log and the verbose
 * setting belong to each object.
 */
#include "log/ClsBase.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "base/XString.h"

namespace {

constexpr const char* kDllDate = "Jan  9 2014";
constexpr const char* kVersion = "9.5.0.3";

std::string wordSizeText() { return std::to_string(sizeof(void*) * CHAR_BIT) + "-bit"; }

}  // namespace

// validityWord holds kValidityWord from here until the destructor sets it to 0.
ClsBase::ClsBase() { validityWord = kValidityWord; }

ClsBase::~ClsBase() { validityWord = 0; }

// The host name, read once per process; empty when it cannot be read.
const std::string& ClsBase::computerName() {
    static const std::string name = [] {
        // The buffer starts zeroed and its last byte is withheld from gethostname, so the text
        // stays terminated even when a long name is cut.
        char buf[256] = {};
        if (gethostname(buf, sizeof buf - 1) != 0) return std::string();
        return std::string(buf);
    }();
    return name;
}

// The login name of the effective user from the password database, read once per
// process; empty when it cannot be read. The environment is never consulted.
const std::string& ClsBase::userName() {
    static const std::string name = [] {
        // sysconf gives -1 when the system states no limit; 16384 bytes are used then.
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buf(size_t(size > 0 ? size : 16384));
        passwd pw{};
        passwd* found = nullptr;
        // getpwuid_r also returns 0 when the user has no entry, and only found being null shows
        // that.
        if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name)
            return std::string();
        // The name points into buf, which ends with this lambda, so it is returned as a string of
        // its own.
        return std::string(found->pw_name);
    }();
    return name;
}

std::string ClsBase::architectureText() {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    std::string s = "Big Endian; ";
#else
    std::string s = "Little Endian; ";
#endif
    return s + wordSizeText();
}

// Clang defines __GNUC__ as well, so it has to be tested first or it would be reported as GNU C++.
std::string ClsBase::languageText() {
#if defined(__clang__)
    std::string s = "Clang C++ " + std::to_string(__clang_major__) + "." + std::to_string(__clang_minor__) + "." +
                    std::to_string(__clang_patchlevel__);
#elif defined(__GNUC__)
    std::string s = "GNU C++ " + std::to_string(__GNUC__) + "." + std::to_string(__GNUC_MINOR__) + "." +
                    std::to_string(__GNUC_PATCHLEVEL__);
#else
    std::string s = "C++";
#endif
    return s + " (" + wordSizeText() + ")";
}

// The setting is held twice: verboseFlag is what enterMethodContext reports, and the log has its
// own copy. Change both together or the reported value no longer matches the log's.
void ClsBase::put_VerboseLogging(bool value) {
    verboseFlag = value;
    componentLog.m_verboseLogging = value;
}

void ClsBase::get_DebugLogFilePath(XString& out) { componentLog.getDebugLogFilePath(out); }

void ClsBase::put_DebugLogFilePath(const XString& path) { componentLog.setDebugLogFilePath(path); }

void ClsBase::LastErrorText(XString& out) {
    StringBuffer sb;
    componentLog.getLogText(sb);
    out.setFromUtf8(sb.view());
}

void ClsBase::lastErrorXml(XString& out) {
    StringBuffer sb;
    componentLog.getLogXml(sb);
    out.setFromUtf8(sb.view());
}

void ClsBase::lastErrorHtml(XString& out) {
    StringBuffer sb;
    componentLog.getLogHtml(sb);
    out.setFromUtf8(sb.view());
}

// A path that is empty after trimming returns false before the log is asked to save.
bool ClsBase::saveLastError(const XString& path) {
    StringBuffer trimmed(path.getUtf8());
    trimmed.trimWhitespace();
    if (trimmed.isEmpty()) return false;
    return componentLog.saveLogXml(trimmed.getString());
}

void ClsBase::logException(const XString& text) { componentLog.logDataX("Exception", text); }

// Makes a complete log for a single error, replacing what an earlier call logged, and closes the
// context it opens.
void ClsBase::logErrorInContext(const char* methodName, const char* errorText) {
    enterMethodContext(methodName);
    componentLog.logError(errorText);
    componentLog.leaveContext();
}

// Leaves the context open: the caller has to call leaveContext on componentLog when the method
// ends, as logErrorInContext does.
void ClsBase::enterMethodContext(const char* methodName) {
    componentLog.clearLog();
    componentLog.enterContext(methodName ? methodName : "");
    componentLog.logData("DllDate", kDllDate);
    componentLog.logData("ZidavevVersion", kVersion);
    // Host "box" and user "app" give "box:app"; without a host name the user stands alone, with no
    // colon.
    std::string user = computerName().empty() ? userName() : computerName() + ":" + userName();
    componentLog.logData("Username", user.c_str());
    componentLog.logData("Architecture", architectureText().c_str());
    componentLog.logData("Language", languageText().c_str());
    componentLog.logDataLong("VerboseLogging", verboseFlag ? 1 : 0);
}

// Writes into whichever context is open, so it belongs before leaveContext.
void ClsBase::logResult(bool success) {
    if (success)
        componentLog.logInfo("Success.");
    else
        componentLog.logError("Failed.");
}

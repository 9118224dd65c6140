// Base of every component implementation: owns the component's diagnostic log and
// gives the component its log properties (VerboseLogging, the debug-log file path,
// the log as text, XML and HTML) and the two routines of a public method: the
// method header that begins it and the result line that ends it.
#pragma once
#include <cstdint>
#include <string>

#include "log/Logger.h"
#include "base/StringBuffer.h"

class XString;

class ClsBase {
public:
    ClsBase();
    virtual ~ClsBase();
    ClsBase(const ClsBase&) = delete;
    ClsBase& operator=(const ClsBase&) = delete;

    // Component hook: a component that keeps lists or connections clears them here.
    virtual void clearListsAndConnections() {}

    virtual bool get_VerboseLogging() const { return verboseFlag; }
    // Also sets the log's own VerboseLogging flag, so routines that receive only the
    // log see it.
    virtual void put_VerboseLogging(bool value);
    virtual void get_DebugLogFilePath(XString& out);
    virtual void put_DebugLogFilePath(const XString& path);

    // The log of the latest public method as indented text (CR LF line ends).
    virtual void LastErrorText(XString& out);
    virtual void lastErrorXml(XString& out);
    virtual void lastErrorHtml(XString& out);
    // Writes the XML rendering to the file; false for an empty (or all-blank) path
    // or a failed write.
    virtual bool saveLastError(const XString& path);
    virtual void logException(const XString& text);
    // Method header for methodName, one error line, and the context closed again.
    virtual void logErrorInContext(const char* methodName, const char* errorText);

    // The method header: clears the log, opens the method's context and writes the
    // identification lines. The public method closes the context itself.
    void enterMethodContext(const char* methodName);
    // "Success." as an information line, or "Failed." as an error line.
    void logResult(bool success);

    Logger& getLog() { return componentLog; }

    // The values of the header lines that do not depend on the component.
    static const std::string& computerName();
    static const std::string& userName();
    static std::string architectureText();
    static std::string languageText();

    static constexpr uint32_t kValidityWord = 0x991144aa;
    bool isValidObject() const { return validityWord == kValidityWord; }

protected:
    Logger componentLog;
    StringBuffer textBuffer;
    bool verboseFlag = false;
    uint32_t validityWord = 0;
    int32_t componentKind = 0;
};

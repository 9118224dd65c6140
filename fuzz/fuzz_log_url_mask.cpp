// Outside text through the log: URL password masking and the three renderings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "log/Logger.h"
#include "log/UrlMask.h"
#include "base/StringBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::string masked = maskUrlPassword(input);
    // Masking only ever replaces a non-empty password by "****".
    if (masked != input && masked.find("****") == std::string::npos) std::abort();

    std::string text = input.substr(0, input.find('\0'));
    Logger log;
    log.enterContext("fuzz");
    log.logDataUrl("url", text.c_str());
    log.logData(text.c_str(), text.c_str());
    log.logError(text.c_str());
    log.leaveContext();
    StringBuffer out;
    log.getLogText(out);
    log.getLogXml(out);
    log.getLogHtml(out);
    return 0;
}

// The settings that steer a capture: handed over by the component before a capture
// starts and read by the engine and its collaborators while it runs.
#pragma once
#include <string>
#include <vector>

struct CaptureOptions {
    // Resources are found from the page by "cid:" and their Content-ID; else by
    // their absolute address (Content-Location).
    bool useCids = false;
    // Resource parts carry "Content-Disposition: inline" and a file name.
    bool useInline = true;
    bool useFilename = true;
    // Images go into the archive (else the page keeps their web addresses).
    bool embedImages = true;
    bool embedLocalOnly = false;
    bool noScripts = false;
    bool dropScripts = false;
    bool keepActiveContent = true;
    bool keepScriptsWithNoscript = true;
    bool logTagCleaning = false;
    // Sheets added to every page, in this order, before the end of its head.
    std::vector<std::string> extraStyleSheets;
    // Resources whose address matches one of these are left out.
    std::vector<std::string> excludePatterns;

    // Whether an image-like resource goes into the archive.
    bool isToBeEmbedded(const char* /*url*/) const { return embedImages; }
    // True when the address matches an exclusion pattern: as a '*' wildcard pattern
    // ignoring ASCII case, or by containing the pattern's text (case-sensitive).
    bool matchesExcludePattern(const char* url) const;
};

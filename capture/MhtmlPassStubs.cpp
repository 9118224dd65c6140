// Passes of the conversion that are not built yet. Each leaves the text as it is and
// records nothing, so a capture holds the page as fetched. A pass that gets built
// moves out of this file into its own.
#include "capture/Mhtml.h"

#include "log/LogBase.h"
#include "platform/XString.h"

void Mhtml::addExtraStyleSheets(StringBuffer&, XString&, LogBase&, bool, ProgressMonitor*) {}

void Mhtml::extractStyles(StringBuffer&, bool, XString&, ExtPtrArray<StringBuffer>&, LogBase&, bool,
                          ProgressMonitor*) {}

void Mhtml::updateSrcRefs(const char*, StringBuffer&, LogBase&, ProgressMonitor*) {}

void Mhtml::makeAbsoluteUrls(const char*, const char*, StringBuffer&, LogBase&) {}

void Mhtml::updateMouseOvers(StringBuffer&, LogBase&, ProgressMonitor*) {}

void Mhtml::updateLinkHrefs(StringBuffer&, XString&, LogBase&, bool, ProgressMonitor*) {}

void Mhtml::updateTagBackgroundImage2(const char*, StringBuffer&, LogBase&, ProgressMonitor*) {}

// The html/head/body frame of a page, made whole before a charset meta tag is put
// into its head.
#pragma once
#include "base/StringBuffer.h"

class LogBase;

// Makes sure of the html/head/body skeleton (ensureHtmlSkeleton), then puts a
// Content-Type meta tag naming charset right after "<head>". False when there is no
// "<head>" to put it after. Opens the log context "addCharsetMetaTag" when verbose.
bool addCharsetMetaTag(StringBuffer& html, const char* charset, LogBase& log);
// Adds the tags a page lacks (each looked for ignoring case): "<html>" in front and
// "</html>" at the end, a head right after the html start tag, closed before the body,
// and a body after the head and before "</html>"; a frameset document gets no body,
// since a browser that meets a body before the frameset shows an empty page. An
// upper-case "<HTML>", "<BODY", "</HEAD>" or "</HTML>" a tag is put beside is
// written in lower case.
void ensureHtmlSkeleton(StringBuffer& html);

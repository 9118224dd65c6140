// Reading a structured header value: the main value before the first ';' and its
// parameters (quoted strings, quoted pairs, RFC 2231 extended and continued values).
#pragma once
#include <string>
#include <string_view>
#include <vector>

class LogBase;

struct MimeParam {
    std::string name;   // lower case, without RFC 2231 section or '*'
    std::string value;  // unquoted; extended values decoded to UTF-8
};

struct MimeParamList {
    std::string mainValue;  // text before the first ';', trimmed
    std::vector<MimeParam> params;

    // Value of the first parameter of that name (ASCII case ignored); nullptr if absent.
    const std::string* find(std::string_view name) const;
};

// Parses `value` into its main value and parameters. Never fails: malformed pieces
// are skipped. RFC 2231 continuations (name*0, name*1*, ...) are joined in section
// order and percent-decoded pieces converted from their charset to UTF-8.
void parseMimeParams(std::string_view value, MimeParamList& out, LogBase& log);

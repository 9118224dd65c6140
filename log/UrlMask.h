// Keeps secrets out of the log: a URL's user-info password is shown as "****".
#pragma once
#include <string>
#include <string_view>

// Returns url with the password of its user-info replaced by "****"
// ("http://user:pw@host/" gives "http://user:****@host/"). A URL without an
// authority, without user-info or without a password comes back unchanged.
std::string maskUrlPassword(std::string_view url);

// Telling, from its address alone, whether a reference leads to a page rather than
// to a resource such as an image or a sheet.
#pragma once
#include <string_view>

// True when the address looks like a page (.htm .asp .cfm .jsp .php) — for a web
// address, from the '/' that ends its host on. A null address is no page.
bool isPageUrl(const char* url);
bool isPageUrl(std::string_view url);

// Media lists, of a link's MEDIA attribute or an @import rule, read for the one
// question a capture asks of them: does the sheet apply on a screen?
#pragma once
#include <string_view>

// True when a media list lets the sheet apply on a screen: empty, or one of its
// queries is for "screen" or "all", or names no media type, or negates another type.
// A list holding '{', '}' or ';' is no list and applies nowhere.
bool mediaListReachesScreen(std::string_view media);

// The local path a file: address names.
#pragma once
#include <string>
#include <string_view>

// The local path of a file: address. "file:///abs/x" and "file://localhost/abs/x"
// give "/abs/x", "file:/abs/x" gives "/abs/x" and "file:rel" gives "rel" (the scheme
// and "localhost" in any letter case). False for other hosts and other texts.
bool fileUrlToPath(std::string_view url, std::string& path);

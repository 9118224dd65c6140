// Which file a path names on this machine: its device and inode. Two paths with
// equal identities name one file, whether through hard links, symbolic links or
// different spellings of the same path.
#pragma once
#include <cstdint>
#include <tuple>

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;

    bool operator==(const FileIdentity& o) const { return device == o.device && inode == o.inode; }
    bool operator!=(const FileIdentity& o) const { return !(*this == o); }
    bool operator<(const FileIdentity& o) const { return std::tie(device, inode) < std::tie(o.device, o.inode); }
};

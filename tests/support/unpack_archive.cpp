// Unpacks an archive that another program wrote, through the component's own
// entry, for the end-to-end tests (the command line unpacks only what it captures):
//
//   unpack_archive <archive.mht> <unpack folder> <parts folder>
//
// writes <unpack folder>/default.html and the part files; exits 0 on success, 1 with
// the component's log on standard output otherwise.
#include <cstdio>

#include "component/ZkMht.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: unpack_archive <archive.mht> <unpack folder> <parts folder>\n");
        return 2;
    }
    ZkMht mht;
    mht.put_Utf8(true);
    if (mht.UnpackMHT(argv[1], argv[2], "default.html", argv[3])) return 0;
    std::fputs(mht.lastErrorText(), stdout);
    return 1;
}

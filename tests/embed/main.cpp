// The README's example program, given the page and the archive on the command line.
#include "component/ZkMht.h"
#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    ZkMht mht;
    mht.put_Utf8(true);
    mht.put_EmbedImages(true);
    if (!mht.GetAndSaveMHT(argv[1], argv[2])) {
        std::printf("%s\n", mht.lastErrorText());
        return 1;
    }
    return 0;
}

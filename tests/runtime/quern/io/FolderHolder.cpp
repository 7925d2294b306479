// Another running game on a user folder, for the folder locks' tests: takes
// the folder named by its first argument as a game does, writes the files
// named by the others there, and says on standard output what it got: 'H'
// (held), 'E' (in use by another game) or 'R' (refused), then 'W' when every
// write landed or 'F' when one did not. It keeps the folder until its
// standard input ends. With QUERN_NFS_LOCKS=1 its locks are answered as NFS
// answers them (NfsLockPreload.cpp is linked in).

#include "quern/io/HomeFileSystem.h"
#include "quern/memory/DefaultAllocator.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <folder> [file to write]...\n", argv[0]);
        return 2;
    }
    quern::memory::initDefaultAllocators(quern::memory::AllocatorConfig {});
    // Never destroyed, as the game's own: what it leaves at the exit is
    // what a game leaves.
    quern::io::HomeFileSystem& game = *new quern::io::HomeFileSystem();
    game.setDirectory(argv[1]);
    game.setQuiet(true);
    // Another game's hold is the one refusal given with the system's cause
    // for a lock in use.
    const char* const inUse = quern::platform::describeFileFault(quern::platform::FileStatus::InUse);
    const char took = game.holdDirectory()            ? 'H'
        : std::strcmp(game.refusal(), inUse) == 0 ? 'E'
                                                      : 'R';
    bool written = true;
    for (int i = 2; i < argc; ++i)
        written = game.write(argv[i], "the other game's", 16).code == quern::io::UserStorageError::NoError && written;
    const char said[2] = { took, written ? 'W' : 'F' };
    if (::write(STDOUT_FILENO, said, sizeof said) != sizeof said)
        return 1;
    char ignored;
    while (::read(STDIN_FILENO, &ignored, 1) > 0) { }
    return 0;
}

#pragma once
// The quick save kept on disk between runs (a development aid): the level
// world's snapshot in its stream form, followed by the world asset of the
// level it was taken in and a checksum, all little-endian and written in one
// piece:
//   u32 slot count N, u64 store size S, S store bytes, N state bytes,
//   16 x N bytes of enabled masks, u64 world asset id,
//   u32 CRC-32 of every byte before it.
// The asset id is what tells a file of another level apart when the stores
// happen to have the same size. The checksum catches store bytes changed on
// the disk, which no other check can: any store bytes make a world. Files
// written before it was added end at the asset id; they are read as they
// were, without it.

#include "quern/Types.h"
#include "quern/entity/WorldFile.h"
#include "quern/io/QuitAwareRead.h"
#include "quern/io/UserStorage.h"
#include "quern/strings/Format.h"

namespace quern {
class ByteSink;
}
namespace quern::entity {
class World;
struct WorldSnapshot;
} // namespace quern::entity
namespace quern::io {
class AsyncUserStorage;
class UserStorage;
} // namespace quern::io
namespace quern::memory {
class Allocator;
}

namespace harmonize {

using quern::u64;
using quern::u8;

// Appended to the file's name for the copy a damaged file is kept as.
inline constexpr const char* kQuickSaveDamagedSuffix = ".damaged";

// The bytes of a file without its checksum besides the store and the slot
// records, and those the checksum adds.
inline constexpr u64 kQuickSaveFixedBytes = 4 + 8 + 8;
inline constexpr u64 kQuickSaveChecksumBytes = 4;

// The game's levels, as a quick save names them by their world asset. A
// save is another level's only when it names one of them and is as long as a
// save of that level's world can be; anything else is no save the game wrote.
class QuickSaveLevels {
public:
    virtual ~QuickSaveLevels() = default;
    virtual u64 levelCount() const = 0;
    virtual u64 levelAssetId(u64 level) const = 0;
    // The store the level's world has; may read the level's file.
    virtual quern::entity::WorldFileExtent extentOf(u64 level) = 0;
};

// The longest file a save of any level of `levels` can be (every slot of its
// world saved); 0 without levels.
u64 largestQuickSave(QuickSaveLevels& levels);

void encodeQuickSave(const quern::entity::WorldSnapshot& snapshot, u64 levelAssetId, quern::ByteSink& sink);

// Writes the file through `files`: with `storage` running (its file system
// names the same files), on its worker for waited reads within the disk
// limit while the caller waits, as the file's look and read are made. A
// failed write is logged at level 1, but NotReadYet (a file of a folder put
// back while the game ran) is the caller's to take as a level start takes
// one, and so is a write not answered within the limit or cut short by a
// quit (left to the worker).
quern::io::WaitedRead writeQuickSaveFile(const quern::entity::WorldSnapshot& snapshot, u64 levelAssetId,
    quern::io::UserStorage& files, quern::io::AsyncUserStorage* storage, const char* name);

enum class QuickSaveVerdict : u8 {
    Fits,
    OtherLevel, // whole, and a save of another of the game's levels
    Damaged, // or no save the game wrote
};

struct QuickSaveCheck {
    QuickSaveVerdict verdict = QuickSaveVerdict::Fits;
    quern::strings::format<128> reason; // for Damaged
};

// Whether the file's bytes can be restored into `world`, the world of the
// level `levelAssetId`, or are a save of another of `levels` (null: no other
// level is known). Reads nothing outside the bytes besides the levels' files,
// and is never fatal for the bytes.
QuickSaveCheck checkQuickSave(const u8* bytes, u64 size, const quern::entity::World& world, u64 levelAssetId,
    QuickSaveLevels* levels);

// Reads the bytes into `snapshot` (its copies from `allocator`) when they fit
// the world; otherwise logs at level 2 why they are discarded and leaves the
// snapshot as it was.
bool readQuickSave(const u8* bytes, u64 size, quern::entity::WorldSnapshot& snapshot,
    quern::memory::Allocator* allocator, quern::entity::World& world, u64 levelAssetId, QuickSaveLevels* levels);

// What reading the file found, for the writes that follow.
enum class QuickSaveFileState : u8 {
    Absent, // missing or empty
    Restored,
    OtherLevel, // another of the game's levels' save: overwritten freely
    Damaged, // to be kept aside before it is written over
    Unreadable, // there but not readable: never written over
};

// The same from the file `name` of `files`. A missing or empty file gives
// false without a word; one there that cannot be read (a folder, or a link to
// one) gives one line at level 1 naming the cause. With `storage` running
// (its file system names the same files) the file is looked at and read on
// its worker within the disk limit while the caller waits: a file that does
// not answer is given up then, said, and not written over, as an unreadable
// one; a quit meanwhile gives it up without a word. `state`, when given,
// receives what was found.
bool readQuickSaveFile(quern::entity::WorldSnapshot& snapshot, quern::io::UserStorage& files,
    quern::io::AsyncUserStorage* storage, const char* name, quern::memory::Allocator* allocator,
    quern::entity::World& world, u64 levelAssetId, QuickSaveLevels* levels, QuickSaveFileState* state = nullptr);

} // namespace harmonize

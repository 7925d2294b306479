#pragma once
// A byte source over a file on disk.

#include "quern/io/ByteSource.h"

#include <cstdio>
#include <string>
#include <vector>

namespace quern {

class FileSource : public ByteSource {
public:
    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    // Opens the file for reading at position 0; one that cannot be opened
    // ends in the fatal path with "File " and the cause as
    // io::describeOpenFault says it ("File not found", "File is a folder,
    // not a file", "File cannot be opened: too many files are open"), and
    // the path.
    void open(const char* path);
    bool isOpen() const { return m_file != nullptr; }
    // The whole file into `bytes`, straight from the disk a block at a time;
    // before each block `stop` is asked, and once it says so nothing more is
    // read: false then. A block the disk does not give whole ends in the
    // fatal path, as any read. The source's own position is left as it was.
    bool readWholeUnless(std::vector<u8>& bytes, bool (*stop)());

    u64 size() override { return m_size; }

protected:
    void implRead(void* destination, u64 count) override;
    void seek(u64 position) override;

private:
    FILE* m_file = nullptr;
    u64 m_size = 0;
    std::string m_path; // for messages
};

} // namespace quern

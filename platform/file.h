// Files as the server opens them: read whole, appended to in gathered writes, created beside
// their final name. Errors are the system's error numbers (0: none), for std::strerror.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct FileIdentity;

// One piece of a gathered write.
struct FilePiece {
    const void* data;
    size_t size;
};

// An open file, closed when the object goes.
class File {
public:
    // Pieces that one Append hands to the system in one call.
    static constexpr size_t kPiecesPerWrite = 128;

    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // For reading; missing tells whether the path names no file.
    static File OpenForReading(const std::string& path, int& error, bool& missing);
    // For appending only, created when missing (read and write for its owner, read for its group).
    static File OpenForAppending(const char* path);
    // A new file, read and write for its owner only, named prefix plus "." and six unique
    // characters; name receives its name.
    static File CreateUnique(const std::string& prefix, std::string& name, int& error);

    bool IsOpen() const { return descriptor >= 0; }
    void Close();

    // Its size now; -1 when it cannot be examined.
    int64_t Size() const;
    // Reads length bytes from where the last read ended; false with error 0 at an early end.
    bool ReadAll(void* data, size_t length, int& error);
    // Writes length bytes; 0 or the error.
    int WriteAll(const void* data, size_t length);
    // Puts what was written on the disk; 0 or the error.
    int Flush();
    // Appends the pieces in order, up to kPiecesPerWrite in one system call when the system takes
    // them whole; false on a write error.
    bool Append(const FilePiece* pieces, size_t count);

private:
    friend FileIdentity FileIdentityOf(const File& file);

    explicit File(int descriptor) : descriptor(descriptor) {}

    int descriptor = -1;
};

// The permission bits of the file at path when users other than its owner may read it; 0 when
// only its owner may, or it cannot be examined.
unsigned ExposedFileMode(const std::string& path);
// Removes the name of a file; an open file lives on until it is closed. 0 or the error.
int RemoveFile(const std::string& path);
// Gives an existing file a second name; nameTaken tells whether name was in use. 0 or the error.
int LinkFile(const std::string& existing, const std::string& name, bool& nameTaken);
// Puts the names in a folder on the disk; 0 or the error.
int FlushFolder(const std::string& folder);

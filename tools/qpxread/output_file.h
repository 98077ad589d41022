// Where qpxread writes the copy. A regular file (or a new one) is written
// under a temporary name beside it and renamed into place only when the copy
// is complete, so a failed copy leaves whatever was there before. A device,
// a pipe or a socket is written directly and never removed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace qpx::read_tool {

class OutputFile {
public:
    // Standard output.
    static std::unique_ptr<OutputFile> standard_output();
    // The file `path`; null with a reason in `error` when it cannot be written.
    static std::unique_ptr<OutputFile> open(const std::string& path, std::string& error);

    // Leaves the target as it was (removes the temporary file) unless finished.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool write(const void* data, std::size_t size, std::string& error);
    // Makes the copy the target's content; false with a reason when it could not.
    bool finish(std::string& error);

    const std::string& name() const { return name_; }

private:
    OutputFile(int fd, std::string name, std::string target, std::string temporary)
        : fd_(fd), name_(std::move(name)), target_(std::move(target)), temporary_(std::move(temporary)) {}
    void abandon();

    int fd_ = -1;
    std::string name_;       // for messages
    std::string target_;     // the file renamed onto; empty when written directly
    std::string temporary_;  // the file being written; empty when written directly
    bool owns_fd_ = true;
};

}  // namespace qpx::read_tool

// Small helpers shared by the tests: a scratch directory, whole-file I/O and
// running a program with its console output captured.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
std::vector<std::uint8_t> readBytes(const std::string& path);

struct CommandResult {
    int exitCode = -1;    // the process's exit status (0..255), or -1 when it did not exit
    std::string output;   // standard output and standard error, interleaved
};
// Runs a shell command line in the given directory.
CommandResult runCommand(const std::string& command, const std::string& directory = ".");

// Quotes a text for the shell.
std::string shellQuote(const std::string& text);

// Path of a fixture under tests/data.
std::string dataPath(const std::string& relative);

}  // namespace testsupport

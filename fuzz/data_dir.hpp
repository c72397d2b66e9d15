#pragma once
// A private data folder for the file-reading targets: created once per fuzzing process, removed at exit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace lumetra::fuzz {

class DataDir {
public:
    DataDir() {
        // In memory when the system has it: every run writes and replaces files here.
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm")
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path();
        path_ = (base / "lumetra-fuzz-XXXXXX").string();
        if (!mkdtemp(path_.data()))
            std::abort();
    }
    ~DataDir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline const std::string& dataDir() {
    static const DataDir dir;
    return dir.path();
}

// Replaces the named file in the data folder with the input, as a user or another program might leave it.
inline void writeDataFile(const char* name, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(dataDir() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

} // namespace lumetra::fuzz

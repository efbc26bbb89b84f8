// The tests' file helpers: a scratch folder, a working folder for a scope, whole files
// written and read, a folder's contents, and the last line of a console text.
#ifndef ROTCOIL_TESTS_COMMON_TESTFILES_H
#define ROTCOIL_TESTS_COMMON_TESTFILES_H

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace testkit {

// A fresh directory under /tmp, removed with everything in it at the end of the scope.
class ScratchDir {
public:
    ScratchDir()
    {
        char pattern[] = "/tmp/rotcoil-test-XXXXXX";
        const char *made = mkdtemp(pattern);
        if (!made)
            throw std::runtime_error("cannot create a scratch directory under /tmp");
        path_ = made;
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Makes dir the working directory for the scope and goes back afterwards.
class WorkingDir {
public:
    explicit WorkingDir(const std::string &dir) : saved_(std::filesystem::current_path())
    {
        std::filesystem::current_path(dir);
    }
    ~WorkingDir()
    {
        std::error_code ignored;
        std::filesystem::current_path(saved_, ignored);
    }
    WorkingDir(const WorkingDir &) = delete;
    WorkingDir &operator=(const WorkingDir &) = delete;

private:
    std::filesystem::path saved_;
};

inline void writeFile(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return;
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

inline std::string readFile(const std::string &path)
{
    std::string bytes;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.append(chunk, got);
    fclose(f);
    return bytes;
}

// Every entry of dir by name: a regular file's bytes, "<other>" for anything else.
inline std::map<std::string, std::string> folderContents(const std::string &dir)
{
    std::map<std::string, std::string> contents;
    for (const auto &entry : std::filesystem::directory_iterator(dir))
        contents[entry.path().filename().string()] =
            entry.is_regular_file() ? readFile(entry.path().string()) : std::string("<other>");
    return contents;
}

// The last line of a console text, without its line end.
inline std::string lastLine(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    const size_t end = text.rfind('\n');
    return end == std::string::npos ? text : text.substr(end + 1);
}

} // namespace testkit

#endif

// The ZIP extractor on minizip. Every path is walked one component at a time
// from a folder descriptor with O_NOFOLLOW, so that neither a hostile entry
// name nor a link already on disk can lead a write out of the destination.
#include "driver/ZipExtractor.h"
#include "platform/posix/UniqueFd.h"
#include "platform/posix/WholeIo.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unzip.h>

namespace tunnelry {
namespace {

// Big enough that a multi-megabyte driver moves in few calls, small enough
// to sit on the stack of the reading loop's caller.
constexpr unsigned kChunkBytes = 64 * 1024;

struct UnzipCloser {
    void operator()(void* archive) const { unzClose(archive); }
};
using UnzipArchive = std::unique_ptr<void, UnzipCloser>;

// The entry opened for reading within an archive; closed on every path out.
class CurrentEntry {
public:
    explicit CurrentEntry(unzFile archive) : archive_(archive) {}
    ~CurrentEntry()
    {
        if (archive_)
            unzCloseCurrentFile(archive_);
    }
    CurrentEntry(const CurrentEntry&) = delete;
    CurrentEntry& operator=(const CurrentEntry&) = delete;
    // Closing after the whole entry was read is where minizip checks the
    // CRC-32, so its status matters on the success path.
    int close() { return unzCloseCurrentFile(std::exchange(archive_, nullptr)); }

private:
    unzFile archive_;
};

// minizip's status codes, translated once.
std::string unzipProblem(int status)
{
    switch (status) {
    case UNZ_ERRNO:
        return std::string("read error: ") + std::strerror(errno);
    case UNZ_EOF:
        return "unexpected end of archive";
    case UNZ_PARAMERROR:
        return "invalid parameter";
    case UNZ_BADZIPFILE:
        return "damaged or unsupported archive";
    case UNZ_INTERNALERROR:
        return "internal error of the unzip library";
    case UNZ_CRCERROR:
        return "CRC-32 mismatch";
    default:
        return "unzip status " + std::to_string(status);
    }
}

std::string errnoProblem(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// An entry name read as a path under the destination.
struct EntryPath {
    std::vector<std::string> components;  // never empty for a file
    bool isFolder = false;
};

// Backslashes read as "/"; a trailing separator makes a folder; empty and
// "." components add nothing. Absolute names and any ".." are refused
// outright rather than resolved, so no name can point above the destination.
std::optional<EntryPath> parseEntryName(std::string name)
{
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || name.front() == '/')
        return std::nullopt;
    EntryPath path;
    path.isFolder = name.back() == '/';
    std::string_view rest(name);
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        const std::string_view component = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (component.empty() || component == ".")
            continue;
        if (component == "..")
            return std::nullopt;
        path.components.emplace_back(component);
    }
    if (!path.isFolder && path.components.empty())
        return std::nullopt;
    return path;
}

bool endsWithZip(const std::string& name)
{
    static constexpr std::string_view suffix = ".zip";
    if (name.size() < suffix.size())
        return false;
    return std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(), [](char a, char b) {
        return a == std::tolower(static_cast<unsigned char>(b));
    });
}

// Opens (creating it when missing) the folder component under parent. A link,
// a file or anything else that is not a real folder in the way is refused.
UniqueFd openFolderBeneath(int parent, const std::string& component, std::string& problem)
{
    if (::mkdirat(parent, component.c_str(), 0777) != 0 && errno != EEXIST) {
        problem = errnoProblem("cannot create folder " + component);
        return {};
    }
    UniqueFd folder(::openat(parent, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder)
        problem = errnoProblem("refusing path through " + component);
    return folder;
}

// What the whole extraction has used so far, across every nesting level.
struct Budget {
    const ZipLimits& limits;
    std::uint64_t outermostArchiveBytes = 0;
    std::uint64_t entries = 0;
    std::uint64_t bytes = 0;

    // Counts bytes actually decompressed; headers may lie about sizes.
    std::string take(std::uint64_t count)
    {
        bytes += count;
        if (bytes > limits.maxTotalBytes)
            return "more than " + std::to_string(limits.maxTotalBytes) + " decompressed bytes";
        if (bytes > limits.ratioFreeBytes && bytes / limits.maxExpansionRatio > outermostArchiveBytes)
            return "expands more than " + std::to_string(limits.maxExpansionRatio) + " times";
        return {};
    }
};

class Extraction {
public:
    explicit Extraction(Budget& budget) : budget_(budget) {}

    // Extracts the archive into the folder open as destination (whose path
    // is destinationPath) at the given nesting depth.
    std::string extractArchive(const std::string& archivePath, int destination, const std::string& destinationPath,
                               int depth)
    {
        const UnzipArchive archive(unzOpen(archivePath.c_str()));
        if (!archive)
            return "cannot open " + archivePath + " as a ZIP archive";
        unz_global_info info{};
        if (const int status = unzGetGlobalInfo(archive.get(), &info); status != UNZ_OK)
            return unzipProblem(status);
        if (info.number_entry > budget_.limits.maxEntries - budget_.entries)
            return "more than " + std::to_string(budget_.limits.maxEntries) + " entries";
        if (info.number_entry == 0)
            return {};
        int status = unzGoToFirstFile(archive.get());
        for (; status == UNZ_OK; status = unzGoToNextFile(archive.get())) {
            if (std::string problem = extractEntry(archive.get(), destination, destinationPath, depth);
                !problem.empty())
                return problem;
        }
        return status == UNZ_END_OF_LIST_OF_FILE ? std::string() : unzipProblem(status);
    }

private:
    std::string extractEntry(unzFile archive, int destination, const std::string& destinationPath, int depth)
    {
        if (++budget_.entries > budget_.limits.maxEntries)
            return "more than " + std::to_string(budget_.limits.maxEntries) + " entries";
        unz_file_info info{};
        if (const int status = unzGetCurrentFileInfo(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0);
            status != UNZ_OK)
            return unzipProblem(status);
        std::vector<char> nameBuffer(info.size_filename + 1);
        if (const int status = unzGetCurrentFileInfo(archive, &info, nameBuffer.data(), nameBuffer.size(), nullptr,
                                                     0, nullptr, 0);
            status != UNZ_OK)
            return unzipProblem(status);
        const std::string name(nameBuffer.data(), info.size_filename);
        if (name.find('\0') != std::string::npos)
            return "refusing an entry name with a zero byte";
        const std::optional<EntryPath> path = parseEntryName(name);
        if (!path)
            return "refusing entry " + name + ": it leaves the destination";
        // Encrypted entries would need a password, which the package never has.
        if (info.flag & 1)
            return "refusing encrypted entry " + name;

        const std::size_t folderCount = path->isFolder ? path->components.size() : path->components.size() - 1;
        UniqueFd folder(::fcntl(destination, F_DUPFD_CLOEXEC, 0));
        if (!folder)
            return errnoProblem("cannot use the destination");
        std::string folderPath = destinationPath;
        for (std::size_t i = 0; i < folderCount; ++i) {
            std::string problem;
            folder = openFolderBeneath(folder.get(), path->components[i], problem);
            if (!folder)
                return "entry " + name + ": " + problem;
            folderPath += "/" + path->components[i];
        }
        if (path->isFolder)
            return {};

        const std::string& leaf = path->components.back();
        if (std::string problem = writeEntry(archive, folder.get(), leaf); !problem.empty())
            return "entry " + name + ": " + problem;
        if (!endsWithZip(leaf))
            return {};
        if (depth + 1 > budget_.limits.maxNestingDepth)
            return "entry " + name + ": archives nested more than " +
                   std::to_string(budget_.limits.maxNestingDepth) + " deep";
        if (std::string problem = extractArchive(folderPath + "/" + leaf, folder.get(), folderPath, depth + 1);
            !problem.empty())
            return "inner archive " + name + ": " + problem;
        if (::unlinkat(folder.get(), leaf.c_str(), 0) != 0)
            return errnoProblem("cannot delete inner archive " + name);
        return {};
    }

    // Writes the current entry as a plain file named leaf in folder. The data
    // goes to a fresh file that then replaces the name, so an existing file,
    // a link or a hard link at that name is replaced, never written through.
    std::string writeEntry(unzFile archive, int folder, const std::string& leaf)
    {
        if (const int status = unzOpenCurrentFile(archive); status != UNZ_OK)
            return unzipProblem(status);
        CurrentEntry entry(archive);
        std::string partName;
        UniqueFd file;
        for (int attempt = 0; !file && attempt < 100; ++attempt) {
            // Short whatever the entry's name, so that a leaf near the
            // system's name limit still fits.
            partName = ".tunnelry-part-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
            file = UniqueFd(::openat(folder, partName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                     0666));
            if (!file && errno != EEXIST)
                break;
        }
        if (!file)
            return errnoProblem("cannot create a file beside " + leaf);

        std::string problem = copyEntryData(archive, file.get());
        if (problem.empty()) {
            if (const int status = entry.close(); status != UNZ_OK)
                problem = unzipProblem(status);
        }
        if (problem.empty() && !file.close())
            problem = errnoProblem("cannot write " + leaf);
        if (problem.empty() && ::renameat(folder, partName.c_str(), folder, leaf.c_str()) != 0)
            problem = errnoProblem("cannot replace " + leaf);
        if (!problem.empty())
            ::unlinkat(folder, partName.c_str(), 0);
        return problem;
    }

    std::string copyEntryData(unzFile archive, int file)
    {
        std::vector<char> chunk(kChunkBytes);
        for (;;) {
            const int count = unzReadCurrentFile(archive, chunk.data(), kChunkBytes);
            if (count < 0)
                return unzipProblem(count);
            if (count == 0)
                return {};
            if (std::string problem = budget_.take(static_cast<std::uint64_t>(count)); !problem.empty())
                return problem;
            if (!posix::writeAll(file, std::string_view(chunk.data(), static_cast<std::size_t>(count))))
                return errnoProblem("write failed");
        }
    }

    Budget& budget_;
};

}  // namespace

ZipExtraction extractZip(const std::string& archivePath, const std::string& destination, const ZipLimits& limits)
{
    struct stat archiveStatus {};
    if (::stat(archivePath.c_str(), &archiveStatus) != 0)
        return {false, errnoProblem("cannot read " + archivePath)};
    const UniqueFd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return {false, errnoProblem("cannot open destination " + destination)};
    Budget budget{limits, static_cast<std::uint64_t>(archiveStatus.st_size)};
    Extraction extraction(budget);
    std::string problem = extraction.extractArchive(archivePath, root.get(), destination, 0);
    return {problem.empty(), std::move(problem)};
}

}  // namespace tunnelry

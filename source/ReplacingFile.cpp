/*
 * Collects output in a temporary file beside the target and puts it in place by renaming. The
 * order is construct, open or let another writer fill the temporary path, then commit; an object
 * destroyed without a successful commit removes its temporary file.
 */
#include "source/ReplacingFile.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <unistd.h>

namespace {

std::string reason()
{
    return std::strerror(errno);
}

} // namespace

ReplacingFile::ReplacingFile(std::string target) : path(std::move(target))
{
    // Unique among the threads and processes that may write into one folder at a time.
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path p(path);
    // Staying in the target's folder keeps the rename within one file system. For out/a.ply,
    // process 42 and counter 0 this gives out/.a.ply.part-42-0.
    temporary = (p.parent_path() / ("." + p.filename().string() + ".part-" + std::to_string(::getpid()) + "-" +
                                    std::to_string(counter.fetch_add(1))))
                    .string();
}

ReplacingFile::~ReplacingFile()
{
    if (file)
        std::fclose(file);
    if (!committed)
        std::remove(temporary.c_str());
}

std::string ReplacingFile::underFinalName(std::string message) const
{
    // The search resumes behind the inserted name, so the replacement is not scanned again.
    for (size_t at = message.find(temporary); at != std::string::npos; at = message.find(temporary, at + path.size()))
        message.replace(at, temporary.size(), path);
    return message;
}

bool ReplacingFile::open(std::string& error)
{
    file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        error = path + ": cannot write: " + reason();
        return false;
    }
    return true;
}

bool ReplacingFile::commit(std::string& error)
{
    if (file) {
        const bool written = std::fflush(file) == 0 && !std::ferror(file);
        // The reason is saved before fclose, which may change errno.
        const std::string why = written ? std::string() : reason();
        const bool closed = std::fclose(file) == 0;
        // Cleared so that the destructor does not close the stream twice.
        file = nullptr;
        if (!written || !closed) {
            error = path + ": cannot write: " + (written ? reason() : why);
            std::remove(temporary.c_str());
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = path + ": cannot write: " + reason();
        std::remove(temporary.c_str());
        return false;
    }
    committed = true;
    return true;
}

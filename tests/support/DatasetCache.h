#pragma once

// The folder of generated datasets that the test processes of a machine share: one folder per
// key and a `<key>.lock` beside it. Every use touches its folder; folders unused for a day go,
// and so do the least recently used beyond a size budget, but never one used within the last
// hour (a process may still read it). Removal renames a folder aside under its lock, so that
// no process sees half a dataset, then deletes it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

class DatasetCache {
public:
    using Clock = std::filesystem::file_time_type::clock;

    struct Policy {
        std::chrono::seconds maxIdle{std::chrono::hours(24)};
        uintmax_t budgetBytes = uintmax_t(8) << 30;
        std::chrono::seconds inUse{std::chrono::hours(1)};
    };

    // An flock on `<key>.lock`, taken again when another process removed or replaced the
    // file while this one waited (a lock on a removed file guards nothing).
    class Lock {
    public:
        Lock() = default;
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        ~Lock() { release(); }

        // `create`: make the file if there is none (an eviction only takes existing locks).
        bool take(const std::filesystem::path& path, int operation, bool create = true)
        {
            release();
            for (int attempt = 0; attempt < 100; ++attempt) {
                fd = ::open(path.c_str(), (create ? O_CREAT : 0) | O_RDWR | O_CLOEXEC, 0644);
                if (fd < 0)
                    return false;
                if (::flock(fd, operation) != 0) {
                    release();
                    return false;
                }
                struct stat held {
                }, named{};
                if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
                    held.st_dev == named.st_dev)
                    return true;
                release();
            }
            return false;
        }
        void release()
        {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        bool held() const { return fd >= 0; }

    private:
        int fd = -1;
    };

    explicit DatasetCache(std::filesystem::path folder) : root(std::move(folder)) {}

    const std::filesystem::path& folder() const { return root; }
    std::filesystem::path entry(const std::string& key) const { return root / key; }
    std::filesystem::path lockFile(const std::string& key) const { return root / (key + ".lock"); }

    // Marks an entry as used now.
    static void touch(const std::filesystem::path& entry)
    {
        std::error_code ec;
        std::filesystem::last_write_time(entry, Clock::now(), ec);
    }

    // Applies the policy as of `now`; returns how many entries it removed. Leftovers of
    // killed processes (scratch folders of a generator, folders set aside for removal, locks
    // without an entry) go once they are as old as an idle entry.
    int evict(const Policy& policy, Clock::time_point now = Clock::now()) const
    {
        std::error_code ec;
        struct Entry {
            std::string key;
            Clock::time_point used;
            uintmax_t bytes;
        };
        std::vector<Entry> entries;
        std::vector<std::string> locks;
        for (const auto& item : std::filesystem::directory_iterator(root, ec)) {
            const std::string name = item.path().filename().string();
            const auto time = std::filesystem::last_write_time(item.path(), ec);
            if (ec)
                continue;
            const size_t dot = name.find('.');
            if (dot == std::string::npos) {
                if (item.is_directory(ec))
                    entries.push_back({name, time, bytesIn(item.path())});
            } else if (name.compare(dot, std::string::npos, ".lock") == 0) {
                locks.push_back(name.substr(0, dot));
            } else if (now - time > policy.maxIdle) {
                std::filesystem::remove_all(item.path(), ec);
            }
        }

        int removed = 0;
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used < b.used; });
        uintmax_t total = 0;
        for (const Entry& e : entries)
            total += e.bytes;
        for (const Entry& e : entries) {
            const bool idle = now - e.used > policy.maxIdle;
            const bool overBudget = total > policy.budgetBytes && now - e.used > policy.inUse;
            if (!idle && !overBudget)
                continue;
            if (remove(e.key, idle ? policy.maxIdle : policy.inUse, now)) {
                ++removed;
                total -= e.bytes;
            }
        }
        for (const std::string& key : locks) {
            if (std::filesystem::exists(entry(key), ec))
                continue;
            const auto time = std::filesystem::last_write_time(lockFile(key), ec);
            if (ec || now - time <= policy.maxIdle)
                continue;
            Lock lock;
            if (lock.take(lockFile(key), LOCK_EX | LOCK_NB, false) && !std::filesystem::exists(entry(key), ec))
                std::filesystem::remove(lockFile(key), ec);
        }
        return removed;
    }

private:
    // Removes one entry and its lock, unless a process holds the lock (it is making or
    // reading the entry) or has used the entry within `unusedFor` meanwhile.
    bool remove(const std::string& key, std::chrono::seconds unusedFor, Clock::time_point now) const
    {
        Lock lock;
        if (!lock.take(lockFile(key), LOCK_EX | LOCK_NB))
            return false;
        std::error_code ec;
        const auto used = std::filesystem::last_write_time(entry(key), ec);
        if (ec) {
            // Removed by another process meanwhile: the lock just made goes too.
            std::filesystem::remove(lockFile(key), ec);
            return false;
        }
        if (now - used <= unusedFor)
            return false;
        const auto aside = root / (key + ".evict" + std::to_string(::getpid()));
        std::filesystem::rename(entry(key), aside, ec);
        if (ec)
            return false;
        std::filesystem::remove_all(aside, ec);
        std::filesystem::remove(lockFile(key), ec);
        return true;
    }

    static uintmax_t bytesIn(const std::filesystem::path& folder)
    {
        uintmax_t bytes = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file(ec)) {
                const uintmax_t size = it->file_size(ec);
                bytes += ec ? 0 : size;
            }
        return bytes;
    }

    std::filesystem::path root;
};

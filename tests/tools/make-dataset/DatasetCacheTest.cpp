// The machine's shared cache of generated test datasets: what an eviction keeps and removes,
// with processes using and evicting it at once.
#include "support/DatasetCache.h"
#include "support/GeneratedDataset.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class DatasetCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("veltrix-cache-test-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // An entry of `bytes` bytes with its lock, last used `age` ago.
    void entry(const std::string& key, std::chrono::seconds age, uintmax_t bytes = 1000)
    {
        fs::create_directories(root / key / "camera0");
        std::ofstream(root / key / "camera0" / "recording.mkv") << std::string(size_t(bytes), 'x');
        std::ofstream(root / key / "manifest.json") << "{}";
        std::ofstream(root / (key + ".lock"));
        aged(root / key, age);
        aged(root / (key + ".lock"), age);
    }
    static void aged(const fs::path& path, std::chrono::seconds age)
    {
        fs::last_write_time(path, DatasetCache::Clock::now() - age);
    }
    bool present(const std::string& name) const { return fs::exists(root / name); }

    fs::path root;
};

} // namespace

TEST_F(DatasetCacheTest, EntriesUnusedForADayGoWithTheirLocksAndLeftoversOfKilledProcessesToo)
{
    entry("fresh", 1h);
    entry("idle", 25h);
    entry("almostIdle", 23h);
    std::ofstream(root / "orphan.lock"); // a lock whose entry was never made
    aged(root / "orphan.lock", 30h);
    std::ofstream(root / "newOrphan.lock");
    fs::create_directories(root / "idle2.tmp4242" / "camera0"); // a generator killed a day ago
    aged(root / "idle2.tmp4242", 26h);
    fs::create_directories(root / "busy.tmp4343"); // a generator writing now
    fs::create_directories(root / "gone.evict17"); // an eviction killed halfway
    aged(root / "gone.evict17", 25h);

    DatasetCache cache(root);
    EXPECT_EQ(cache.evict(DatasetCache::Policy{}), 1);
    for (const char* kept : {"fresh", "fresh.lock", "almostIdle", "almostIdle.lock", "newOrphan.lock", "busy.tmp4343"})
        EXPECT_TRUE(present(kept)) << kept;
    for (const char* removed : {"idle", "idle.lock", "orphan.lock", "idle2.tmp4242", "gone.evict17"})
        EXPECT_FALSE(present(removed)) << removed;
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 6) << "nothing set aside stays";
}

TEST_F(DatasetCacheTest, BeyondTheBudgetTheLeastRecentlyUsedGoButNoneUsedWithinTheHour)
{
    struct Case {
        const char* name;
        uintmax_t budget;
        std::vector<bool> kept; // entries used 5 h, 3 h, 2 h, 30 min and 1 min ago
    };
    const Case cases[] = {
        {"within budget", 10000, {true, true, true, true, true}},
        {"two too many", 3500, {false, false, true, true, true}},
        {"the hour beats the budget", 100, {false, false, false, true, true}},
    };
    const std::chrono::seconds ages[] = {5h, 3h, 2h, 30min, 1min};
    const auto key = [](size_t i) { return std::string("e").append(std::to_string(i)); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (size_t i = 0; i < 5; ++i)
            entry(key(i), ages[i]);
        DatasetCache::Policy policy;
        policy.budgetBytes = c.budget;
        DatasetCache(root).evict(policy);
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(present(key(i)), c.kept[i]) << i;
            EXPECT_EQ(present(key(i).append(".lock")), c.kept[i]) << i;
        }
        fs::remove_all(root);
        fs::create_directories(root);
    }
}

// A process making or reading an entry holds its lock: the entry stays however old it looks,
// and goes at a later eviction once the lock is free.
TEST_F(DatasetCacheTest, AnEntryWhoseLockIsHeldStays)
{
    entry("held", 48h);
    DatasetCache cache(root);
    {
        DatasetCache::Lock reader;
        ASSERT_TRUE(reader.take(cache.lockFile("held"), LOCK_SH));
        EXPECT_EQ(cache.evict(DatasetCache::Policy{}), 0);
        EXPECT_TRUE(present("held"));
        EXPECT_TRUE(fs::exists(root / "held" / "manifest.json"));
    }
    EXPECT_EQ(cache.evict(DatasetCache::Policy{}), 1);
    EXPECT_FALSE(present("held"));
    EXPECT_FALSE(present("held.lock"));
}

// Several processes evict at once while others use entries (flock locks of separate opens
// exclude each other as between processes): every idle entry goes exactly once, every used
// one stays whole, and a user whose lock file was removed while it waited locks the new one.
TEST_F(DatasetCacheTest, ConcurrentEvictionsAndUsersAgree)
{
    for (int i = 0; i < 12; ++i)
        entry("idle" + std::to_string(i), 30h);
    for (int i = 0; i < 4; ++i)
        entry("used" + std::to_string(i), 30h);
    DatasetCache cache(root);
    std::atomic<int> removed{0}, found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] { removed += cache.evict(DatasetCache::Policy{}); });
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            const std::string key = "used" + std::to_string(t);
            DatasetCache::Lock lock;
            if (lock.take(cache.lockFile(key), LOCK_SH) && fs::exists(cache.entry(key) / "manifest.json")) {
                DatasetCache::touch(cache.entry(key));
                ++found;
            }
        });
    for (auto& thread : threads)
        thread.join();
    for (int i = 0; i < 12; ++i)
        EXPECT_FALSE(present("idle" + std::to_string(i))) << i;
    // A user either came first (and keeps its entry, touched) or after its eviction.
    int kept = 0;
    for (int i = 0; i < 4; ++i)
        if (present("used" + std::to_string(i))) {
            ++kept;
            EXPECT_TRUE(fs::exists(root / ("used" + std::to_string(i)) / "camera0" / "recording.mkv"));
            EXPECT_LT(DatasetCache::Clock::now() - fs::last_write_time(root / ("used" + std::to_string(i))),
                      std::chrono::seconds(600));
        }
    EXPECT_EQ(kept, found.load());
    EXPECT_EQ(removed.load(), 16 - kept) << "each entry is removed once";
    for (const auto& item : fs::directory_iterator(root))
        EXPECT_EQ(item.path().string().find(".evict"), std::string::npos) << item.path();
}

// A use marks the machine's cached set as used now, so that it survives the next eviction.
TEST(GeneratedDataset, AUseTouchesTheCachedSet)
{
    const fs::path config = generatedDataset(8);
    ASSERT_FALSE(config.empty());
    const fs::path dir = config.parent_path();
    fs::last_write_time(dir, DatasetCache::Clock::now() - 20h);
    EXPECT_EQ(generatedDataset(8), config.string());
    EXPECT_LT(DatasetCache::Clock::now() - fs::last_write_time(dir), std::chrono::seconds(600));
    EXPECT_TRUE(fs::exists(dir.parent_path() / (dir.filename().string() + ".lock")));
}

// The same seed gives the same bytes, whatever the number of threads; another seed gives
// another dataset.
#include "tests/tools/make-dataset/DatasetTestSupport.h"

using namespace gentest;

namespace {

std::vector<std::string> filesOf(const fs::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            names.push_back(fs::relative(e.path(), dir).generic_string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Determinism, SameSeedSameBytesAnotherSeedAnotherDataset)
{
    TempDir tmp;
    const fs::path out = tmp.path() / "set", first = tmp.path() / "first";
    const std::string args = " --cameras 2 --frames 3 --color 720p --true-depth --reference 0.4,-0.3,2.5,0,1,0,96x64";
    // Recordings name themselves after their path, so both runs write to the same folder.
    ASSERT_EQ(run("OMP_NUM_THREADS=3 " + generator() + " --out " + out.string() + args).status, 0);
    fs::rename(out, first);
    ASSERT_EQ(run("OMP_NUM_THREADS=1 " + generator() + " --out " + out.string() + args).status, 0);
    const auto names = filesOf(first);
    EXPECT_EQ(names, filesOf(out));
    EXPECT_GT(names.size(), 10u);
    for (const std::string& name : names)
        EXPECT_TRUE(readFile(first / name) == readFile(out / name)) << name << " differs";

    fs::rename(out, tmp.path() / "second");
    ASSERT_EQ(run(generator() + " --out " + out.string() + args + " --seed 2").status, 0);
    for (const char* name : {"output_master.mkv", "output_sub_1.mkv", "cameraconfig.json"})
        EXPECT_FALSE(readFile(first / name) == readFile(out / name)) << name << " is the same for another seed";
}

} // namespace

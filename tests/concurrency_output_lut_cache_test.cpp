/*
 * Checks the output LUT cache on real temporary files, then the step that applies a table to
 * planes of samples. Cache tests write .cube text whose values carry a version number, change the
 * file or its key values, and compare the pointer, id or entries of what loadCachedOutputLut
 * returns. Some look straight into the global map gLutCache under gLutCacheMu, which does not
 * count as a use of the entry. Threaded tests count failures in atomics and judge them after
 * joining. Tests that change a file during a load follow the loader's file offset through /proc.
 */
#include "lut/output_lut_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lut/lut3d.h"

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using LutPtr = std::shared_ptr<const LUT3D>;

// Owns a fresh directory and removes it with everything inside. Copying is deleted because the
// first copy to be destroyed would delete the directory under the other.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "halvorn-lutcache-XXXXXX").string();
        // mkdtemp writes the generated name over the X's in tmpl, so path_ can be set only
        // afterwards. After a throw here the destructor does not run, as there is no directory to
        // remove.
        if (::mkdtemp(tmpl.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = tmpl;
    }
    ~TempDir() {
        // The error_code overload reports a failure instead of throwing; an exception leaving a
        // destructor would end the process.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// An existing file is truncated and keeps its inode. Tests that need a new inode write a second
// file and rename it over the first.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the buffer, so a write error such as a full disk may show only now. That is
    // why the stream is tested after the close.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// Overwrites the bytes of an existing file without changing its inode.
void overwriteInPlace(const fs::path& path, const std::string& text) {
    // Without O_TRUNC the file is never shorter than before, and its size stays the same only when
    // text is as long as the old content. A failed ASSERT below leaves this helper but not the
    // calling test.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

void setMtime(const fs::path& path, time_t sec, long nsec) {
    // The first element sets the access time and the second the modification time; both get the
    // same value.
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct stat statOf(const fs::path& path) {
    struct stat st{};
    // EXPECT, because ASSERT returns without a value and so compiles only in void functions. On
    // failure the caller gets the zeroed st.
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st;
}

// An N = 2 table whose first entry carries the version; every version has
// the same byte size, so only the inode and the modification time tell them
// apart.
std::string cubeVersion(int version) {
    // The padding keeps the size constant up to version 9999: version 7 becomes "0007 0 0" and is
    // read back as red 7 in data[0].
    char first[32];
    std::snprintf(first, sizeof first, "%04d 0 0\n", version);
    return std::string("LUT_3D_SIZE 2\n") + first + "1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
}
// Same size as cubeVersion, but not a valid file.
std::string invalidCube() {
    std::string text = cubeVersion(0);
    // Index 12 is the digit after "LUT_3D_SIZE ", which is 12 characters long with its space.
    // Changing that one byte keeps the size.
    text[12] = '1';  // LUT_3D_SIZE 1
    return text;
}

// Returns a copy taken under the lock, so a test can keep it as a snapshot and compare it with a
// later one. Looking here leaves lastUse alone, unlike a load. Empty means no entry at all, while
// an entry with a null lut stands for a remembered invalid file.
std::optional<LutCacheEntry> cachedEntry(const std::string& path) {
    std::lock_guard lock(gLutCacheMu);
    const auto it = gLutCache.find(path);
    if (it == gLutCache.end()) {
        return std::nullopt;
    }
    return it->second;
}

std::size_t cacheSize() {
    std::lock_guard lock(gLutCacheMu);
    return gLutCache.size();
}

class OutputLutCacheTest : public ::testing::Test {
protected:
    // The cache is global to the process, so entries and use stamps of an earlier test would
    // otherwise disturb the exact sizes and stamps expected here.
    void SetUp() override { clearOutputLutCache(); }
    void TearDown() override { clearOutputLutCache(); }

    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    TempDir dir_;
};

TEST_F(OutputLutCacheTest, UnchangedFileGivesTheSameTable) {
    const std::string p = path("a.cube");
    writeFile(p, cubeVersion(7));
    const LutPtr a = loadCachedOutputLut(p);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->size, 2);
    EXPECT_EQ(a->data[0].r, 7.0f);
    EXPECT_NE(a->id, 0u);
    EXPECT_EQ(loadCachedOutputLut(p), a);
    EXPECT_EQ(loadCachedOutputLut(p), a);
}

// Each row starts from the time the row before it left: 500 ns becomes 501, then the second goes
// up by one, then back by 100. The last row shows that the cache looks for a different time, not a
// newer one.
TEST_F(OutputLutCacheTest, ChangedModificationTimeGivesANewTable) {
    struct Row {
        const char* name;
        time_t dsec;
        long dnsec;
    };
    const Row rows[] = {{"one nanosecond later", 0, 1}, {"one second later", 1, 0}, {"earlier", -100, 0}};
    const std::string p = path("a.cube");
    writeFile(p, cubeVersion(1));
    setMtime(p, 1'600'000'000, 500);
    for (const Row& row : rows) {
        const LutPtr before = loadCachedOutputLut(p);
        ASSERT_TRUE(before) << row.name;
        const struct stat st = statOf(p);
        setMtime(p, st.st_mtim.tv_sec + row.dsec, st.st_mtim.tv_nsec + row.dnsec);
        const LutPtr after = loadCachedOutputLut(p);
        ASSERT_TRUE(after) << row.name;
        // Comparing pointers is meaningful because before is still held, so its address cannot
        // have been reused for the new table.
        EXPECT_NE(after, before) << row.name;
        EXPECT_NE(after->id, before->id) << row.name;
        EXPECT_EQ(loadCachedOutputLut(p), after) << row.name;
    }
}

TEST_F(OutputLutCacheTest, FileReplacedWithSameSizeAndTimeGivesANewTable) {
    const std::string p = path("a.cube");
    const std::string q = path("a.cube.new");
    writeFile(p, cubeVersion(1));
    setMtime(p, 1'600'000'000, 123456789);
    const LutPtr before = loadCachedOutputLut(p);
    ASSERT_TRUE(before);
    writeFile(q, cubeVersion(2));
    setMtime(q, 1'600'000'000, 123456789);
    // Both files exist at this moment, so their inode numbers must differ. The asserts after the
    // rename establish that size and time are equal, which leaves the inode as the only sign of
    // the change.
    const struct stat oldStat = statOf(p);
    ASSERT_EQ(::rename(q.c_str(), p.c_str()), 0);
    const struct stat newStat = statOf(p);
    ASSERT_EQ(newStat.st_size, oldStat.st_size);
    ASSERT_EQ(newStat.st_mtim.tv_sec, oldStat.st_mtim.tv_sec);
    ASSERT_EQ(newStat.st_mtim.tv_nsec, oldStat.st_mtim.tv_nsec);
    ASSERT_NE(newStat.st_ino, oldStat.st_ino);

    const LutPtr after = loadCachedOutputLut(p);
    ASSERT_TRUE(after);
    EXPECT_NE(after->id, before->id);
    EXPECT_EQ(after->data[0].r, 2.0f);
    EXPECT_EQ(before->data[0].r, 1.0f) << "a table must never change once handed out";
}

// The cache trusts the key values: content rewritten in place with the size
// and modification time restored is not read again. That makes "read once"
// observable for valid and for invalid files alike.
TEST_F(OutputLutCacheTest, FileIsReadOnlyOncePerVersionEvenWhenInvalid) {
    const std::string valid = path("valid.cube");
    writeFile(valid, cubeVersion(1));
    setMtime(valid, 1'600'000'000, 0);
    const LutPtr first = loadCachedOutputLut(valid);
    ASSERT_TRUE(first);
    overwriteInPlace(valid, cubeVersion(2));
    setMtime(valid, 1'600'000'000, 0);
    EXPECT_EQ(loadCachedOutputLut(valid), first);

    const std::string invalid = path("invalid.cube");
    writeFile(invalid, invalidCube());
    setMtime(invalid, 1'600'000'000, 0);
    EXPECT_FALSE(loadCachedOutputLut(invalid));
    // Snapshot taken before the further loads, so that its lastUse can be compared with the stamp
    // they leave.
    const std::optional<LutCacheEntry> entry = cachedEntry(invalid);
    ASSERT_TRUE(entry) << "an invalid file is remembered";
    EXPECT_FALSE(entry->lut);

    overwriteInPlace(invalid, cubeVersion(3));
    setMtime(invalid, 1'600'000'000, 0);
    EXPECT_FALSE(loadCachedOutputLut(invalid)) << "an unchanged invalid file must not be read again";
    EXPECT_FALSE(loadCachedOutputLut(invalid));
    ASSERT_TRUE(cachedEntry(invalid));
    EXPECT_GT(cachedEntry(invalid)->lastUse, entry->lastUse) << "hits on an invalid file are stamped";

    setMtime(invalid, 1'600'000'001, 0);  // fixing the file changes its key values
    // The valid text has been in the file since the overwrite above; only the new modification
    // time makes the cache read it.
    const LutPtr fixed = loadCachedOutputLut(invalid);
    ASSERT_TRUE(fixed);
    EXPECT_EQ(fixed->data[0].r, 3.0f);
}

// Runs a load on another thread so that blocking on a FIFO fails the test
// instead of hanging it.
std::optional<LutPtr> loadWithoutBlocking(const std::string& p) {
    auto result = std::async(std::launch::async, [&] { return loadCachedOutputLut(p); });
    if (result.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
        return result.get();
    }
    // Opening a FIFO for reading waits for a writer, and the future of std::async waits for its
    // thread when destroyed. Without a writer here, returning from this function would hang too.
    const int fd = ::open(p.c_str(), O_WRONLY);  // lets a blocked open return
    result.wait();
    if (fd >= 0) {
        ::close(fd);
    }
    return std::nullopt;
}

// A path that names no regular file loses its entry, unlike an invalid file, which stays in the
// map with a null table. The final size of 0 shows that none of the rows left an entry behind.
TEST_F(OutputLutCacheTest, PathThatStopsNamingARegularFileLosesItsEntry) {
    struct Row {
        const char* name;
        void (*replace)(const std::string&);
    };
    const Row rows[] = {
        {"removed", [](const std::string& p) { fs::remove(p); }},
        {"directory", [](const std::string& p) { fs::remove(p); fs::create_directory(p); }},
        {"fifo", [](const std::string& p) { fs::remove(p); ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
    };
    for (const Row& row : rows) {
        const std::string p = path(std::string(row.name) + ".cube");
        writeFile(p, cubeVersion(1));
        const LutPtr held = loadCachedOutputLut(p);
        ASSERT_TRUE(held) << row.name;
        ASSERT_TRUE(cachedEntry(p)) << row.name;
        row.replace(p);
        // Goes through the helper for every row because the FIFO row could block; a plain call
        // would then hang the whole test run.
        const std::optional<LutPtr> got = loadWithoutBlocking(p);
        ASSERT_TRUE(got.has_value()) << row.name << ": the load blocked";
        EXPECT_FALSE(*got) << row.name;
        EXPECT_FALSE(cachedEntry(p)) << row.name;
        EXPECT_EQ(held->data[0].r, 1.0f) << row.name << ": a held table stays alive";
    }
    EXPECT_EQ(cacheSize(), 0u);
}

// Fills the cache with 16 files, uses some again, loads one more and checks that exactly the file
// with the oldest use is gone.
TEST_F(OutputLutCacheTest, SeventeenthFileEvictsTheLeastRecentlyUsed) {
    struct Row {
        const char* name;
        int rehit;    // file used again before the seventeenth arrives, or -1
        int evicted;  // file that must go
    };
    const Row rows[] = {
        {"nothing reused: the first loaded goes", -1, 0},
        {"first reused: the second goes", 0, 1},
        {"several reused", 1, 2},
    };
    for (const Row& row : rows) {
        // The rows use the same file names, so entries and stamps of the row before must go first.
        clearOutputLutCache();
        std::vector<std::string> files;
        std::vector<LutPtr> tables;
        for (int i = 0; i < 17; ++i) {
            char name[32];
            // Names sort against load order, so path order cannot pass for LRU.
            std::snprintf(name, sizeof name, "lru%02d.cube", 40 - i);
            files.push_back(path(name));
            writeFile(files.back(), cubeVersion(i));
        }
        for (int i = 0; i < 16; ++i) {
            tables.push_back(loadCachedOutputLut(files[i]));
        }
        if (row.rehit >= 0) {
            // Uses files 0 to rehit again, not just one, so the oldest is then rehit + 1. With
            // rehit 1, files 0 and 1 get fresh stamps and file 2 goes; with -1 nothing is touched
            // and file 0 goes.
            for (int i = 0; i <= row.rehit; ++i) {
                EXPECT_EQ(loadCachedOutputLut(files[i]), tables[i]) << row.name;
            }
        }
        EXPECT_EQ(cacheSize(), 16u) << row.name;
        ASSERT_TRUE(loadCachedOutputLut(files[16])) << row.name;
        EXPECT_EQ(cacheSize(), 16u) << row.name;
        for (int i = 0; i < 17; ++i) {
            // cachedEntry does not stamp entries, so this check does not disturb the order of use.
            EXPECT_EQ(cachedEntry(files[i]).has_value(), i != row.evicted) << row.name << " file " << i;
        }
        // Comes after the check of all files, since this load puts a file back into a full cache
        // and pushes out another one.
        const LutPtr reloaded = loadCachedOutputLut(files[row.evicted]);
        ASSERT_TRUE(reloaded) << row.name;
        EXPECT_NE(reloaded->id, tables[row.evicted]->id) << row.name << ": an evicted file is read again";
    }
}

TEST_F(OutputLutCacheTest, ClearEmptiesTheCacheButKeepsHeldTables) {
    const std::string a = path("a.cube");
    const std::string b = path("b.cube");
    writeFile(a, cubeVersion(1));
    writeFile(b, cubeVersion(2));
    const LutPtr held = loadCachedOutputLut(a);
    ASSERT_TRUE(held);
    ASSERT_TRUE(loadCachedOutputLut(b));
    clearOutputLutCache();
    {
        std::lock_guard lock(gLutCacheMu);
        EXPECT_TRUE(gLutCache.empty());
        // Clearing also resets the use counter. The first load afterwards therefore stamps its
        // entry with 1, as checked at the end.
        EXPECT_EQ(gLutCacheGeneration, 0u);
    }
    // A table of size 2 has 2 * 2 * 2 = 8 entries, all still readable through the held pointer
    // after the clear.
    EXPECT_EQ(held->data.size(), 8u);
    EXPECT_EQ(held->data[0].r, 1.0f);
    const LutPtr again = loadCachedOutputLut(a);
    ASSERT_TRUE(again);
    EXPECT_NE(again->id, held->id);
    EXPECT_EQ(cachedEntry(a)->lastUse, 1u);
}

// Versions written by the writer thread of the next test: every entry of
// version v is (v, i, -v) for entry index i, and all versions have the same
// byte size.
constexpr int kTornN = 8;
std::string tornVersion(int version) {
    std::string text = "LUT_3D_SIZE 8\n";
    char row[48];
    for (int i = 0; i < kTornN * kTornN * kTornN; ++i) {
        // The index runs from 0 to 511 and is padded to three digits. Versions must stay below 10,
        // or the rows and with them the file size would grow.
        std::snprintf(row, sizeof row, "%d %03d -%d\n", version, i, version);
        text += row;
    }
    return text;
}

// The version a table holds completely, or -1 for a torn or foreign table.
int completeVersion(const LUT3D& lut, int versions) {
    const std::size_t n = kTornN * kTornN * kTornN;
    // Checked first, so that data[0] is not read from an empty table and the loop stays within the
    // data.
    if (lut.size != kTornN || lut.data.size() != n) {
        return -1;
    }
    const float v = lut.data[0].r;
    // Written as a negated range so that NaN, which fails every comparison, is rejected too.
    if (!(v >= 0.0f && v < static_cast<float>(versions) && v == std::floor(v))) {
        return -1;
    }
    // Red and blue show a row from another version, and green shows a row that is missing or out
    // of place. If rows 0 to 99 hold version 1 and the rest version 2, the check fails at i = 100.
    for (std::size_t i = 0; i < n; ++i) {
        const RGB& e = lut.data[i];
        if (e.r != v || e.g != static_cast<float>(i) || e.b != -v) {
            return -1;
        }
    }
    return static_cast<int>(v);
}

// One writer renames complete files over the path while readers load it. A null result is not
// counted here; the storm test below covers that.
TEST_F(OutputLutCacheTest, ReadersNeverSeeATornTableWhileTheFileIsReplaced) {
    constexpr int kVersions = 5;
    constexpr int kRewrites = 400;
    constexpr int kReaders = 6;
    const std::string p = path("live.cube");
    const std::string tmp = path("live.cube.tmp");
    std::vector<std::string> texts;
    for (int v = 0; v < kVersions; ++v) {
        texts.push_back(tornVersion(v));
    }
    writeFile(p, texts[0]);

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> tables{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const LutPtr lut = loadCachedOutputLut(p);
                if (lut) {
                    tables.fetch_add(1);
                    if (completeVersion(*lut, kVersions) < 0) {
                        torn.fetch_add(1);
                    }
                }
            }
        });
    }
    // Saved the way editors replace files: write a new file, rename it over.
    bool renamed = true;
    // A failed rename ends the loop instead of asserting at once: leaving the test while the
    // readers are joinable would call std::terminate. The assert follows the joins.
    for (int i = 1; i <= kRewrites && renamed; ++i) {
        writeFile(tmp, texts[i % kVersions]);
        renamed = ::rename(tmp.c_str(), p.c_str()) == 0;
    }
    done = true;
    for (std::thread& t : readers) {
        t.join();
    }
    ASSERT_TRUE(renamed);
    EXPECT_EQ(torn.load(), 0);
    // Without this the test would pass even if no reader had ever received a table.
    EXPECT_GT(tables.load(), 0);

    // Gives the file a time the writer did not, so the load cannot hit an older entry. The last
    // text written is number 400 % 5 = 0, so version 0 is expected.
    setMtime(p, 1'700'000'000, 42);
    const LutPtr last = loadCachedOutputLut(p);
    ASSERT_TRUE(last);
    EXPECT_EQ(completeVersion(*last, kVersions), kRewrites % kVersions);
}

// Several savers replace the file by rename every few milliseconds while
// frames load it and the host purges: every load gets a complete table,
// never none.
TEST_F(OutputLutCacheTest, ReplacementStormWithPurgesNeverLeavesALoadWithoutATable) {
    constexpr int kVersions = 5;
    constexpr int kSavers = 3;
    constexpr int kReaders = 8;
    const std::string p = path("storm.cube");
    std::vector<std::string> texts;
    for (int v = 0; v < kVersions; ++v) {
        texts.push_back(tornVersion(v));
    }
    writeFile(p, texts[0]);

    std::atomic<bool> done{false};
    std::atomic<int> none{0};
    std::atomic<int> torn{0};
    std::atomic<int> loads{0};
    std::atomic<int> renames{0};
    std::atomic<int> failedRenames{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kSavers; ++t) {
        threads.emplace_back([&, t] {
            // Each saver has its own temporary name; with a shared one, a saver could rename a
            // file that another is still writing.
            const std::string tmp = p + ".tmp" + std::to_string(t);
            for (int i = 0; !done.load(); ++i) {
                writeFile(tmp, texts[(i + t) % kVersions]);
                if (::rename(tmp.c_str(), p.c_str()) != 0) {
                    failedRenames.fetch_add(1);
                } else {
                    renames.fetch_add(1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    threads.emplace_back([&] {
        while (!done.load()) {
            // A purge takes away the table a load could fall back on, so loads after it must
            // succeed in reading the file while it is being replaced.
            clearOutputLutCache();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    for (int t = 0; t < kReaders; ++t) {
        threads.emplace_back([&] {
            while (!done.load()) {
                const LutPtr lut = loadCachedOutputLut(p);
                loads.fetch_add(1);
                if (!lut) {
                    none.fetch_add(1);
                } else if (completeVersion(*lut, kVersions) < 0) {
                    torn.fetch_add(1);
                }
            }
        });
    }
    // Enough loads and replacements, however slow the build.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Stops once both minimums are reached. At the deadline it gives up, and the expectations
    // below report the shortfall instead of the test hanging.
    while ((loads.load() < 1000 || renames.load() < 300) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    done = true;
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failedRenames.load(), 0);
    EXPECT_GE(loads.load(), 1000);
    EXPECT_GE(renames.load(), 300);
    EXPECT_EQ(none.load(), 0) << "of " << loads.load() << " loads";
    EXPECT_EQ(torn.load(), 0);
}

TEST_F(OutputLutCacheTest, ManyPathsWithEvictionAndPurgeUnderLoad) {
    constexpr int kFiles = 24;  // more than the cache holds
    constexpr int kThreads = 6;
    constexpr int kLoadsPerThread = 400;
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(path("many" + std::to_string(i) + ".cube"));
        writeFile(files.back(), cubeVersion(i));
    }
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::thread purger([&] {
        while (!done.load()) {
            clearOutputLutCache();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::thread> loaders;
    for (int t = 0; t < kThreads; ++t) {
        loaders.emplace_back([&, t] {
            for (int k = 0; k < kLoadsPerThread; ++k) {
                // 7 and 24 share no factor, so 24 loads in a row visit every file once. The t * 5
                // term starts the threads at files 0, 5, 10, 15, 20 and 1, so they ask for
                // different files at the same time.
                const int i = (k * 7 + t * 5) % kFiles;
                const LutPtr lut = loadCachedOutputLut(files[i]);
                // File i holds i in its first red value, so a table handed out for the wrong path
                // is noticed.
                if (!lut || lut->size != 2 || lut->data[0].r != static_cast<float>(i)) {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    for (std::thread& t : loaders) {
        t.join();
    }
    done = true;
    purger.join();
    EXPECT_EQ(wrong.load(), 0);
    // Read after the loaders and the purger have ended, so the size no longer moves.
    EXPECT_LE(cacheSize(), kLutCacheCapacity);
}

// A table large enough that reading it takes a while, so the test can change
// the file while a load is reading it.
std::string slowCube(int n = 100) {
    std::string text = "LUT_3D_SIZE " + std::to_string(n) + "\n";
    for (int i = 0; i < n * n * n; ++i) {
        text += "0.5 0.25 0\n";
    }
    return text;
}

// File offset of the descriptor this process holds open on path, or -1.
long long openOffset(const fs::path& path) {
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // A descriptor may be closed between the listing and this call; the error is then set and
        // the entry skipped.
        if (fs::read_symlink(fd.path(), ec) != path || ec) {
            continue;
        }
        std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
        std::string key;
        // Stays -1 if the descriptor is closed before its info can be read, which callers treat as
        // not open.
        long long pos = -1;
        info >> key >> pos;  // "pos:\t<offset>"
        return pos;
    }
    return -1;
}

// Waits until the load has path open. False when the load finished first.
bool waitForOpen(const fs::path& path, const std::future<LutPtr>& load) {
    while (load.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        if (openOffset(path) >= 0) {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

// Waits until the load, which is reading path, opens it again: its offset
// falls below the highest seen. False when the load finished first.
bool waitForReopen(const fs::path& path, const std::future<LutPtr>& load) {
    long long highest = -1;
    while (load.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        const long long pos = openOffset(path);
        // A pos of -1, seen between closing and reopening, is skipped and does not lower highest.
        // Offsets of 0, 8192, -1 and 0 give true at the last one, since 0 is below 8192.
        if (pos >= 0 && pos < highest) {
            return true;
        }
        highest = std::max(highest, pos);
        std::this_thread::yield();
    }
    return false;
}

TEST_F(OutputLutCacheTest, FileChangedWhileReadIsReadAgainAndStoredUnderItsNewKey) {
    // Canonical because openOffset compares with the resolved path that /proc shows; a temporary
    // directory reached through a link would not match.
    const fs::path p = fs::canonical(dir_.path()) / "slow.cube";
    writeFile(p, slowCube());
    std::future<LutPtr> load = std::async(std::launch::async, [&] { return loadCachedOutputLut(p.string()); });
    const bool reading = waitForOpen(p, load);
    // Only the time changes, once, while the first read is under way. That is enough to make the
    // load discard that read, and the second one runs undisturbed.
    setMtime(p, 1'650'000'000, 1);
    ASSERT_TRUE(reading) << "the load finished before the file could be changed";
    const LutPtr got = load.get();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->size, 100);
    // Had the table been stored under the key of the first read, this load would miss and return a
    // different table.
    EXPECT_EQ(loadCachedOutputLut(p.string()), got) << "the table must be cached under the key of the second read";
}

// A file rewritten in place under every read (a saver that never stops) is
// never taken half-read: after the bounded reads the path keeps the table it
// had, and stays without one when it had none.
TEST_F(OutputLutCacheTest, FileChangingUnderEveryReadKeepsTheTableThePathHad) {
    const fs::path p = fs::canonical(dir_.path()) / "slow.cube";
    writeFile(p, slowCube());
    setMtime(p, 1'650'000'000, 0);
    const LutPtr cached = loadCachedOutputLut(p.string());
    ASSERT_TRUE(cached);
    const std::optional<LutCacheEntry> before = cachedEntry(p.string());

    // Changes the file while each of the load's reads is under way.
    time_t sec = 1'650'000'001;
    const auto loadWhileRewritten = [&] {
        setMtime(p, sec++, 0);  // no hit: the load must read
        std::future<LutPtr> load = std::async(std::launch::async, [&] { return loadCachedOutputLut(p.string()); });
        bool reading = waitForOpen(p, load);
        for (int read = 1; read <= kLutReadAttempts && reading; ++read) {
            setMtime(p, sec++, 0);
            // After the last allowed read no further open will come, so waiting for one would only
            // return false. Earlier reads must be seen to start again before the next change is
            // made.
            reading = read == kLutReadAttempts || waitForReopen(p, load);
        }
        EXPECT_TRUE(reading) << "a read finished before the file could be changed";
        return load.get();
    };
    EXPECT_EQ(loadWhileRewritten(), cached);
    const std::optional<LutCacheEntry> after = cachedEntry(p.string());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->lut, cached);
    // The entry keeps its old key and stamp: falling back on the table is not a hit, and the next
    // load still sees a mismatch and tries to read the file.
    EXPECT_EQ(after->mtimeSec, before->mtimeSec);
    EXPECT_EQ(after->lastUse, before->lastUse);

    clearOutputLutCache();
    EXPECT_FALSE(loadWhileRewritten());
    // A file that kept changing is not remembered, unlike an invalid one, so the next load tries
    // it again.
    EXPECT_FALSE(cachedEntry(p.string()));
}

// --- applyCubeLut ---

struct Planes {
    std::vector<float> r, g, b;
};

// Values a little beyond the table's domain on both sides.
Planes testPlanes(int w, int h) {
    Planes p;
    for (int i = 0; i < w * h; ++i) {
        p.r.push_back(-0.2f + 1.4f * static_cast<float>((i * 37) % 101) / 100.0f);
        p.g.push_back(static_cast<float>((i * 13) % 97) / 96.0f);
        p.b.push_back(1.1f - static_cast<float>((i * 29) % 89) / 80.0f);
    }
    return p;
}

// Red varies fastest, so the entry for (ir, ig, ib) is at ir + n * (ig + n * ib). Each output
// depends on two inputs, which makes swapped axes visible. n must be at least 2, because the
// coordinates are divided by n - 1.
LUT3D curvedLut(int n) {
    LUT3D lut;
    lut.size = n;
    lut.id = nextLutCacheId();
    for (int ib = 0; ib < n; ++ib) {
        for (int ig = 0; ig < n; ++ig) {
            for (int ir = 0; ir < n; ++ir) {
                const float r = static_cast<float>(ir) / (n - 1);
                const float g = static_cast<float>(ig) / (n - 1);
                const float b = static_cast<float>(ib) / (n - 1);
                lut.data.push_back({r * r + 0.1f * b, std::sqrt(g) - 0.05f * r, 1.0f - b * g});
            }
        }
    }
    return lut;
}

// Compares bytes because == would call NaN different from itself and -0 equal to 0. The size test
// comes first so that memcmp stays within both vectors.
bool bitIdentical(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

TEST(ApplyCubeLut, NoStrengthOrNoTableLeavesPlanesBitIdentical) {
    LUT3D tiny;
    tiny.size = 1;
    // A value far from the samples, so applying this table by mistake would show clearly.
    tiny.data = {RGB{5, 5, 5}};
    const LUT3D empty;
    const LUT3D lut = curvedLut(5);
    struct Row {
        const char* name;
        double strength;
        const LUT3D* table;
    };
    const Row rows[] = {
        {"strength 0", 0.0, &lut},
        {"negative strength", -0.5, &lut},
        {"size 1", 1.0, &tiny},
        {"size 0", 1.0, &empty},
    };
    for (const Row& row : rows) {
        Planes before = testPlanes(31, 17);
        // Values that arithmetic easily disturbs: -0 + 0, for example, gives +0. They pass only if
        // the planes are left alone.
        before.r[0] = std::numeric_limits<float>::quiet_NaN();
        before.g[1] = std::numeric_limits<float>::infinity();
        before.b[2] = -0.0f;
        Planes p = before;
        applyCubeLut(p.r, p.g, p.b, 31, 17, row.strength, *row.table);
        EXPECT_TRUE(bitIdentical(p.r, before.r) && bitIdentical(p.g, before.g) && bitIdentical(p.b, before.b))
            << row.name;
    }
}

TEST(ApplyCubeLut, BlendsTowardsTheTableByStrength) {
    constexpr int w = 123;
    constexpr int h = 77;
    const LUT3D lut = curvedLut(9);
    for (const double s : {1.0, 0.5, 0.25}) {
        const Planes in = testPlanes(w, h);
        Planes p = in;
        applyCubeLut(p.r, p.g, p.b, w, h, s, lut);
        for (std::size_t i = 0; i < in.r.size(); ++i) {
            // The sampler is the reference here, so this test checks the blending and not the
            // interpolation. Inputs outside 0 to 1 are passed on as they are.
            const RGB o = sampleLutTetrahedral(lut, in.r[i], in.g[i], in.b[i]);
            if (s == 1.0) {
                ASSERT_EQ(p.r[i], o.r) << "sample " << i;
                ASSERT_EQ(p.g[i], o.g) << "sample " << i;
                ASSERT_EQ(p.b[i], o.b) << "sample " << i;
            }
            // The blend is computed in double and rounded to float once, and equality is exact, so
            // another order of operations may fail. With input 0.2, table value 0.6 and strength
            // 0.25 the result is 0.2 + 0.4 * 0.25 = 0.3.
            ASSERT_EQ(p.r[i], static_cast<float>(in.r[i] + (o.r - static_cast<double>(in.r[i])) * s)) << i;
            ASSERT_EQ(p.g[i], static_cast<float>(in.g[i] + (o.g - static_cast<double>(in.g[i])) * s)) << i;
            ASSERT_EQ(p.b[i], static_cast<float>(in.b[i] + (o.b - static_cast<double>(in.b[i])) * s)) << i;
        }
    }
}

}  // namespace
}  // namespace sorvel

/*
 * Tests a text reader for 3D colour lookup tables (.cube): which files it accepts, which it
 * refuses, and how it splits keywords and numbers. The load tests build file text in memory, write
 * it into a temporary directory owned by the fixture, load it by path and compare the resulting
 * table exactly. Loads expected to fail usually start from a recognisable filled table, so a
 * partial overwrite shows up. Two further tests call the keyword matcher and number parser
 * directly on strings. The last test switches the process locale for its duration, because number
 * parsing in the C library depends on it.
 */
#include "lut/cube_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and tmpl holds the real
    // directory name only after the call has succeeded. That is why path_ is set last.
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "halvorn-cube-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = tmpl;
    }
    // Destructors are noexcept by default, so an exception leaving this one would end the process.
    // The error_code overload reports a failed removal through ec, which is dropped, and the worst
    // result is a leftover directory.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Each object owns its directory. A copy would remove the same directory when destroyed, while
    // the other object still used it.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Binary mode keeps line endings exactly as given, which the CR LF cases depend on. The stream is
// closed before it is tested, because buffered text may reach the disk only at close and a failure
// there must count too.
std::string writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return path.string();
}

// Rows 1 to 7 of the N = 2 identity, red index fastest; each accepted case
// supplies row 0 itself.
const char* const kRestOfRows =
    "1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
// Entry i has red = i & 1, green = (i >> 1) & 1 and blue = i >> 2. Entry 5, for example, is {1, 0,
// 1}.
const RGB kIdentity2[8] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0},
                           {0, 0, 1}, {1, 0, 1}, {0, 1, 1}, {1, 1, 1}};

// Both arguments must bring their own line feed, since the parts are simply joined. An empty
// header yields eight valid rows with no size line, which the rejection test uses.
std::string cube2(const std::string& header, const std::string& firstRow = "0 0 0\n") {
    return header + firstRow + kRestOfRows;
}

// The comparison is exact, with no tolerance, so expected values must be written as the float the
// reader should store. A NaN component would make even a triple compared with itself unequal.
bool sameRGB(const RGB& a, const RGB& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

bool sameTable(const LUT3D& a, const LUT3D& b) {
    // The id is compared too, so a failed load that only gave the table a new id is caught.
    // Comparing the lengths here also keeps the loop below within b.data.
    if (a.size != b.size || a.logDomain != b.logDomain || a.id != b.id ||
        !sameRGB(a.domainMin, b.domainMin) || !sameRGB(a.domainMax, b.domainMax) ||
        a.data.size() != b.data.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.data.size(); ++i) {
        if (!sameRGB(a.data[i], b.data[i])) {
            return false;
        }
    }
    return true;
}

// A table a failed load must leave exactly as it was.
LUT3D sentinelTable() {
    // The values are chosen to differ from what the small test files would load: size 3, a log
    // domain and unusual bounds. The 27 entries are 3 * 3 * 3, so size and data agree, and entry 2
    // is {1, -0.5, 4}.
    LUT3D lut;
    lut.size = 3;
    lut.logDomain = true;
    lut.domainMin = {-1.0f, -2.0f, -3.0f};
    lut.domainMax = {4.0f, 5.0f, 6.0f};
    lut.id = nextLutCacheId();
    for (int i = 0; i < 27; ++i) {
        lut.data.push_back({i * 0.5f, -i * 0.25f, i * 2.0f});
    }
    return lut;
}

class CubeReaderTest : public ::testing::Test {
protected:
    // The counter gives each call a new name (t0.cube, t1.cube and so on), so a test can keep
    // several files side by side. GoogleTest builds a new fixture for each test, so directory and
    // counter start afresh.
    std::string write(const std::string& text) {
        return writeFile(dir_.path() / ("t" + std::to_string(counter_++) + ".cube"), text);
    }

    TempDir dir_;
    int counter_ = 0;
};

// lo and hi are the expected domainMin and domainMax. Cases without a domain line expect 0 and 1
// on all three axes.
struct Accepted {
    const char* name;
    std::string text;
    int size;
    RGB lo;
    RGB hi;
    RGB first;  // entry 0; entries 1 to 7 are kIdentity2
};

TEST_F(CubeReaderTest, AcceptsWellFormedTables) {
    const RGB zero{0, 0, 0};
    const RGB one{1, 1, 1};
    const std::string longComment = "#" + std::string(509, 'x') + "\n";  // 511 with the LF
    // Several cases sit on an edge. 1e-50 fits a double but becomes 0 as a float and is accepted,
    // whereas 1e-400, which underflows a double, is among the rejected cases. 0x1p-1 is 0.5 and
    // -.5e1 is -5. A single LUT_3D_INPUT_RANGE pair applies to all three axes, so 0 4 gives an
    // upper bound of {4, 4, 4}.
    const Accepted cases[] = {
        {"minimal", cube2("LUT_3D_SIZE 2\n"), 2, zero, one, zero},
        {"title before the rows, any text", cube2("TITLE \"A look\" 1 2 3, x\nLUT_3D_SIZE 2\n"), 2, zero, one, zero},
        {"bare title", cube2("TITLE\nLUT_3D_SIZE 2\n"), 2, zero, one, zero},
        {"title between size and rows", cube2("LUT_3D_SIZE 2\nTITLE \"x\"\n"), 2, zero, one, zero},
        {"comments", cube2("# made by hand\nLUT_3D_SIZE 2 # two\n#\n", "0 0 0 # first\n"), 2, zero, one, zero},
        {"DOMAIN_MIN and DOMAIN_MAX",
         cube2("DOMAIN_MIN -0.5 0 -1\nDOMAIN_MAX 1.5 2 0.25\nLUT_3D_SIZE 2\n"), 2, {-0.5f, 0, -1}, {1.5f, 2, 0.25f}, zero},
        {"DOMAIN_MAX alone", cube2("LUT_3D_SIZE 2\nDOMAIN_MAX 2 3 4\n"), 2, zero, {2, 3, 4}, zero},
        {"LUT_3D_INPUT_RANGE", cube2("LUT_3D_INPUT_RANGE 0 4\nLUT_3D_SIZE 2\n"), 2, zero, {4, 4, 4}, zero},
        {"negative input range", cube2("LUT_3D_SIZE 2\nLUT_3D_INPUT_RANGE -0.25 1.25\n"), 2,
         {-0.25f, -0.25f, -0.25f}, {1.25f, 1.25f, 1.25f}, zero},
        {"hex float, plus sign, leading dot", cube2("LUT_3D_SIZE 2\n", "0x1p-1 +0.25 -.5e1\n"), 2, zero, one, {0.5f, 0.25f, -5.0f}},
        {"exponents and trailing dot", cube2("LUT_3D_SIZE 2\n", "1e-3 5. 1E+2\n"), 2, zero, one, {0.001f, 5.0f, 100.0f}},
        {"largest floats", cube2("LUT_3D_SIZE 2\n", "3.4e38 -3.4e38 0\n"), 2, zero, one, {3.4e38f, -3.4e38f, 0.0f}},
        {"float underflow is still finite", cube2("LUT_3D_SIZE 2\n", "1e-50 0 0\n"), 2, zero, one, zero},
        {"size with sign and leading zero", cube2("LUT_3D_SIZE +02\n"), 2, zero, one, zero},
        {"size separated by tabs", cube2("LUT_3D_SIZE\t2\t#c\n"), 2, zero, one, zero},
        {"no line feed at the end", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1", 2, zero, one, zero},
        {"line of 511 characters", cube2(longComment + "LUT_3D_SIZE 2\n"), 2, zero, one, zero},
    };
    for (const Accepted& c : cases) {
        // Starting from a filled table shows that a load replaces all of it. A reader that
        // appended to data would end with 35 entries instead of 8, and one that left logDomain
        // alone would keep it true.
        LUT3D lut = sentinelTable();
        const uint64_t oldId = lut.id;
        ASSERT_TRUE(loadCubeLut(write(c.text).c_str(), lut)) << c.name;
        EXPECT_EQ(lut.size, c.size) << c.name;
        EXPECT_FALSE(lut.logDomain) << c.name;
        EXPECT_TRUE(sameRGB(lut.domainMin, c.lo)) << c.name;
        EXPECT_TRUE(sameRGB(lut.domainMax, c.hi)) << c.name;
        EXPECT_NE(lut.id, 0u) << c.name;
        EXPECT_NE(lut.id, oldId) << c.name;
        // This has to be an ASSERT, because the checks below index entries 0 to 7 and would read
        // out of bounds on a shorter table.
        ASSERT_EQ(lut.data.size(), 8u) << c.name;
        EXPECT_TRUE(sameRGB(lut.data[0], c.first)) << c.name;
        for (int i = 1; i < 8; ++i) {
            EXPECT_TRUE(sameRGB(lut.data[i], kIdentity2[i])) << c.name << " entry " << i;
        }
    }
}

TEST_F(CubeReaderTest, RejectsEverythingElseAndKeepsTheOldTable) {
    const std::string head = "LUT_3D_SIZE 2\n";
    // Eight good rows with no size line, used where the size is missing, misplaced or supplied
    // separately.
    const std::string eightRows = cube2("");
    struct Rejected {
        const char* name;
        std::string text;
    };
    // Many cases use a full set of eight rows so that the row count cannot be the cause of the
    // refusal. Some numbers are close calls: 1e39 is a valid double but exceeds the largest float,
    // about 3.4e38, and 1.00000001 rounds to 1.0f, which makes the range empty. DOMAIN_MIN 1 1 1
    // alone meets the default maximum of 1. The comment of 1 + 510 characters plus its line feed
    // makes 512, one more than the longest accepted line.
    const Rejected cases[] = {
        {"empty file", ""},
        {"only comments", "# nothing\n\n"},
        {"size 130", cube2("LUT_3D_SIZE 130\n")},
        {"size 1", "LUT_3D_SIZE 1\n0 0 0\n"},
        {"size 0", "LUT_3D_SIZE 0\n"},
        {"negative size", "LUT_3D_SIZE -2\n" + eightRows},
        {"size 33.0", "LUT_3D_SIZE 33.0\n"},
        {"size 2.0", cube2("LUT_3D_SIZE 2.0\n")},
        {"size without number", cube2("LUT_3D_SIZE\n")},
        {"size with only a comment", cube2("LUT_3D_SIZE # 2\n")},
        {"size with two numbers", cube2("LUT_3D_SIZE 2 2\n")},
        {"size overflowing long", cube2("LUT_3D_SIZE 99999999999999999999999\n")},
        {"size in hex", cube2("LUT_3D_SIZE 0x2\n")},
        {"size glued to keyword", cube2("LUT_3D_SIZE2\n")},
        {"size twice", cube2(head + head)},
        {"no size", eightRows},
        {"row before size", "0 0 0\n" + head + "1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n"},
        {"size after the rows", eightRows + head},
        {"seven rows", head + kRestOfRows},
        {"nine rows", cube2(head) + "0 0 0\n"},
        {"no rows", head},
        {"commas between numbers", cube2(head, "0,0,0\n")},
        {"comma and space", cube2(head, "0, 0, 0\n")},
        {"comma decimal", cube2(head, "0,5 0 0\n")},
        {"two numbers", cube2(head, "0 0\n")},
        {"four numbers", cube2(head, "0 0 0 0\n")},
        {"1e39 is not finite as a float", cube2(head, "1e39 0 0\n")},
        {"-3.5e38 is not finite as a float", cube2(head, "0 -3.5e38 0\n")},
        {"double overflow", cube2(head, "0 0 1e400\n")},
        {"double underflow", cube2(head, "1e-400 0 0\n")},
        {"nan", cube2(head, "0 nan 0\n")},
        {"NAN", cube2(head, "0 0 NAN\n")},
        {"inf", cube2(head, "inf 0 0\n")},
        {"-infinity", cube2(head, "0 -infinity 0\n")},
        {"garbage after a number", cube2(head, "0 0 1abc\n")},
        {"hex prefix without digits", cube2(head, "0x 0 0\n")},
        {"words", cube2(head, "red green blue\n")},
        {"title after a row", head + "0 0 0\nTITLE \"late\"\n" + kRestOfRows},
        {"title after the last row", cube2(head) + "TITLE x\n"},
        {"LUT_1D_SIZE", cube2("LUT_1D_SIZE 2\n" + head)},
        {"LUT_1D_INPUT_RANGE", cube2(head + "LUT_1D_INPUT_RANGE 0 1\n")},
        {"range then DOMAIN_MIN", cube2(head + "LUT_3D_INPUT_RANGE 0 4\nDOMAIN_MIN 0 0 0\n")},
        {"DOMAIN_MIN then range", cube2(head + "DOMAIN_MIN 0 0 0\nLUT_3D_INPUT_RANGE 0 4\n")},
        {"range then DOMAIN_MAX", cube2(head + "LUT_3D_INPUT_RANGE 0 4\nDOMAIN_MAX 4 4 4\n")},
        {"DOMAIN_MAX then range", cube2(head + "DOMAIN_MAX 4 4 4\nLUT_3D_INPUT_RANGE 0 4\n")},
        {"range from 1 to 1", cube2(head + "LUT_3D_INPUT_RANGE 1 1\n")},
        {"inverted range", cube2(head + "LUT_3D_INPUT_RANGE 1 0\n")},
        {"range equal as floats", cube2(head + "LUT_3D_INPUT_RANGE 1 1.00000001\n")},
        {"range with one number", cube2(head + "LUT_3D_INPUT_RANGE 1\n")},
        {"range with three numbers", cube2(head + "LUT_3D_INPUT_RANGE 0 1 2\n")},
        {"range not finite as float", cube2(head + "LUT_3D_INPUT_RANGE 0 1e39\n")},
        {"range twice", cube2(head + "LUT_3D_INPUT_RANGE 0 1\nLUT_3D_INPUT_RANGE 0 1\n")},
        {"range after a row", head + "0 0 0\nLUT_3D_INPUT_RANGE 0 1\n" + kRestOfRows},
        {"DOMAIN_MIN twice", cube2(head + "DOMAIN_MIN 0 0 0\nDOMAIN_MIN 0 0 0\n")},
        {"DOMAIN_MAX twice", cube2(head + "DOMAIN_MAX 1 1 1\nDOMAIN_MAX 1 1 1\n")},
        {"DOMAIN_MIN after a row", head + "0 0 0\nDOMAIN_MIN 0 0 0\n" + kRestOfRows},
        {"DOMAIN_MAX with two numbers", cube2(head + "DOMAIN_MAX 1 1\n")},
        {"DOMAIN_MIN with four numbers", cube2(head + "DOMAIN_MIN 0 0 0 0\n")},
        {"DOMAIN_MAX not finite as float", cube2(head + "DOMAIN_MAX 1 1e39 1\n")},
        {"DOMAIN_MIN nan", cube2(head + "DOMAIN_MIN 0 nan 0\n")},
        {"blue axis not increasing", cube2(head + "DOMAIN_MIN 0 0 0\nDOMAIN_MAX 1 1 0\n")},
        {"empty domain", cube2(head + "DOMAIN_MIN 1 1 1\n")},
        {"lower-case size", cube2("lut_3d_size 2\n")},
        {"lower-case title", cube2("title x\n" + head)},
        {"lower-case domain", cube2(head + "domain_max 2 2 2\n")},
        {"unknown keyword", cube2(head + "LUT_3D_FOO 1\n")},
        {"comment of 600 characters", cube2("#" + std::string(599, 'c') + "\n" + head)},
        {"line of 512 characters", cube2("#" + std::string(510, 'c') + "\n" + head)},
        {"long data row", cube2(head, "0 0 0" + std::string(600, ' ') + "\n")},
    };
    for (const Rejected& c : cases) {
        LUT3D lut = sentinelTable();
        const LUT3D before = lut;
        EXPECT_FALSE(loadCubeLut(write(c.text).c_str(), lut)) << c.name;
        EXPECT_TRUE(sameTable(lut, before)) << c.name << ": table changed by a failed load";
        // The load is repeated with the optional message argument, so a refusal is tested both
        // with and without somewhere to put the reason. Only the presence of a message is checked,
        // so its wording can change freely.
        std::string why;
        EXPECT_FALSE(loadCubeLut(write(c.text).c_str(), lut, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name << ": a refusal says why";
    }
}

TEST_F(CubeReaderTest, LayoutVariantsReadTheSame) {
    // The first row and the upper bound differ from the identity and the default domain, so a
    // variant whose domain lines or first row were skipped would not match by accident.
    const std::string plain =
        "LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\nDOMAIN_MAX 2 2 2\n"
        "0.5 0.25 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    // The plain text, read by the same loader, serves as the reference. The variants are therefore
    // tested for agreement with it, while the accepted-tables test checks absolute values.
    LUT3D want;
    ASSERT_TRUE(loadCubeLut(write(plain).c_str(), want));

    std::string crlf;
    for (const char ch : plain) {
        crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    // The indent is added after each line feed, so it lands at the start of the next line. After
    // the last row it leaves a final line of white space with no line feed.
    std::string tabbed;
    for (const char ch : plain) {
        tabbed += ch;
        if (ch == '\n') {
            tabbed += "\t  ";
        }
    }
    std::string trailing;
    for (const char ch : plain) {
        trailing += ch == '\n' ? std::string(" \t\n") : std::string(1, ch);
    }
    // The first 14 characters of plain are the size line with its line feed, so the split falls
    // between lines. In the CR LF text the same line takes 15, hence the 15 used further down.
    // Changing the first line of plain means changing these offsets.
    const std::string blanks = "\n   \n\t\n\r\n" + plain.substr(0, 14) + "\n \t \n" + plain.substr(14) + "\n\n";
    const std::string spaced = "  LUT_3D_SIZE    2\n" + plain.substr(14);
    struct Variant {
        const char* name;
        std::string text;
    };
    const Variant variants[] = {
        {"CR LF", crlf},
        {"tab and space indented", tabbed},
        {"trailing blanks", trailing},
        {"blank and white-space lines", blanks},
        {"extra spaces", spaced},
        {"CR LF and indented", "\t" + crlf.substr(0, 15) + "  " + crlf.substr(15)},
    };
    for (const Variant& v : variants) {
        LUT3D got;
        ASSERT_TRUE(loadCubeLut(write(v.text).c_str(), got)) << v.name;
        EXPECT_EQ(got.size, want.size) << v.name;
        EXPECT_TRUE(sameRGB(got.domainMin, want.domainMin)) << v.name;
        EXPECT_TRUE(sameRGB(got.domainMax, want.domainMax)) << v.name;
        ASSERT_EQ(got.data.size(), want.data.size()) << v.name;
        for (std::size_t i = 0; i < got.data.size(); ++i) {
            EXPECT_TRUE(sameRGB(got.data[i], want.data[i])) << v.name << " entry " << i;
        }
    }
}

// Entry (ir, ig, ib) of the generated file holds (ir, ig, ib), so a wrong
// order shows anywhere.
std::string indexCube(int n) {
    std::string text = "LUT_3D_SIZE " + std::to_string(n) + "\n";
    // The longest row for n = 129 is "128 128 128" plus a line feed, which is 12 characters. This
    // only avoids repeated growth, and the string still grows if the estimate falls short. Casting
    // the first factor makes the whole product size_t.
    text.reserve(static_cast<std::size_t>(n) * n * n * 12);
    char row[64];
    // Blue is the outer loop and red the inner one, which puts the rows in red-fastest file order.
    // The index formula in the size 129 test relies on this nesting.
    for (int ib = 0; ib < n; ++ib) {
        for (int ig = 0; ig < n; ++ig) {
            for (int ir = 0; ir < n; ++ir) {
                std::snprintf(row, sizeof row, "%d %d %d\n", ir, ig, ib);
                text += row;
            }
        }
    }
    return text;
}

TEST_F(CubeReaderTest, ReadsUpToSize129InFileOrder) {
    constexpr int n = 129;
    LUT3D lut;
    ASSERT_TRUE(loadCubeLut(write(indexCube(n)).c_str(), lut));
    // Both asserts guard the indexing below, which assumes n * n * n entries.
    ASSERT_EQ(lut.size, n);
    ASSERT_EQ(lut.data.size(), static_cast<std::size_t>(n) * n * n);
    for (const int ir : {0, 1, 64, 128}) {
        for (const int ig : {0, 7, 128}) {
            for (const int ib : {0, 100, 128}) {
                // Red moves by 1, green by n and blue by n * n. For ir = 1, ig = 7, ib = 100 this
                // is (100 * 129 + 7) * 129 + 1 = 1665004. Whole numbers up to 128 are exact as
                // floats, so exact comparison works.
                const RGB& e = lut.data[(static_cast<std::size_t>(ib) * n + ig) * n + ir];
                EXPECT_TRUE(sameRGB(e, RGB{float(ir), float(ig), float(ib)})) << ir << "," << ig << "," << ib;
            }
        }
    }
    EXPECT_FALSE(loadCubeLut(write(indexCube(130)).c_str(), lut)) << "130 is one too many, even with all its rows";
}

// Runs a load on another thread so a reader that blocks (on a FIFO without
// a writer) fails the test instead of hanging it.
std::optional<bool> loadWithoutBlocking(const std::string& path, LUT3D& lut) {
    // launch::async is required: a deferred task would not start until get(), and wait_for would
    // never report it ready. The lambda holds path and lut by reference, so this function must not
    // return while the load is still running.
    auto result = std::async(std::launch::async, [&] { return loadCubeLut(path.c_str(), lut); });
    if (result.wait_for(std::chrono::seconds(20)) == std::future_status::ready) {
        return result.get();
    }
    const int fd = ::open(path.c_str(), O_WRONLY);  // lets a blocked open return
    result.wait();
    if (fd >= 0) {
        ::close(fd);
    }
    return std::nullopt;
}

TEST_F(CubeReaderTest, RefusesWhatIsNotARegularFileWithoutBlocking) {
    // Written up front and loaded at the end, as a control that the loader still accepts a regular
    // file from the same directory after the refusals.
    const std::string valid = write(cube2("LUT_3D_SIZE 2\n"));
    // The directory and the FIFO carry the .cube extension, so a refusal cannot be put down to the
    // name.
    const fs::path dir = dir_.path() / "a.cube";
    fs::create_directory(dir);
    const fs::path fifo = dir_.path() / "fifo.cube";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string cases[] = {dir.string(), fifo.string(), "/dev/null", (dir_.path() / "missing.cube").string(), ""};
    for (const std::string& path : cases) {
        LUT3D lut = sentinelTable();
        const LUT3D before = lut;
        const std::optional<bool> loaded = loadWithoutBlocking(path, lut);
        // An empty optional means the load timed out. It must stop the test here, since
        // dereferencing it on the next line would be undefined.
        ASSERT_TRUE(loaded.has_value()) << path << ": the load blocked";
        EXPECT_FALSE(*loaded) << path;
        EXPECT_TRUE(sameTable(lut, before)) << path;
    }
    LUT3D lut;
    EXPECT_TRUE(loadCubeLut(valid.c_str(), lut));
}

TEST(CubeKeyword, MatchesWholeCaseSensitiveWords) {
    struct Row {
        const char* line;
        bool match;
        std::size_t rest;  // offset of `after` when matched
    };
    // A match needs the keyword to be followed by white space or the end of the string, so TITLEX
    // and TITLE_ fail. For "TITLE x" the expected offset is 5, the space itself, so separators are
    // left for the caller to skip.
    const Row rows[] = {
        {"TITLE", true, 5},      {"TITLE x", true, 5},      {"TITLE\tx", true, 5},
        {"TITLE\r\n", true, 5},  {"TITLE\n", true, 5},      {"TITLEX", false, 0},
        {"TITLE_", false, 0},    {"title", false, 0},       {" TITLE", false, 0},
        {"TITL", false, 0},      {"", false, 0},
    };
    for (const Row& row : rows) {
        const char* after = nullptr;
        EXPECT_EQ(cubeKeyword(row.line, "TITLE", after), row.match) << '"' << row.line << '"';
        if (row.match) {
            // This compares pointers, not text: after must point into the very string that was
            // passed in.
            EXPECT_EQ(after, row.line + row.rest) << '"' << row.line << '"';
        }
    }
}

TEST(ParseCubeDoubles, ReadsExactlyTheRequestedCount) {
    struct Row {
        const char* text;
        int count;
        bool ok;
        double first;
    };
    // The count must match exactly, so both too few and too many numbers fail, while a comment may
    // follow the last number even without a space. -0x1.8p1 is -1.5 * 2 = -3, and 1e309 is beyond
    // the range of a double. No count may exceed 3, the size of the array below.
    const Row rows[] = {
        {"1 2 3", 3, true, 1.0},
        {" \t0.5\t2 3 \r\n", 3, true, 0.5},
        {"-0x1.8p1 2 3 # comment", 3, true, -3.0},
        {"1 2 3#", 3, true, 1.0},
        {"1 2", 2, true, 1.0},
        {"1 2", 3, false, 0},
        {"1 2 3 4", 3, false, 0},
        {"", 1, false, 0},
        {"# 1 2 3", 3, false, 0},
        {"1 # 2 3", 3, false, 0},
        {"1 2 3x", 3, false, 0},
        {"1;2;3", 3, false, 0},
        {"1e309 0 0", 3, false, 0},
        {"nan 0 0", 3, false, 0},
    };
    for (const Row& row : rows) {
        double v[3] = {-9, -9, -9};
        EXPECT_EQ(parseCubeDoubles(row.text, v, row.count), row.ok) << '"' << row.text << '"';
        // The output is checked only after success, so the test makes no promise about what a
        // failed parse leaves in v.
        if (row.ok) {
            EXPECT_EQ(v[0], row.first) << '"' << row.text << '"';
        }
    }
}

// Switches the whole process to a locale whose decimal separator is a comma,
// building one with localedef into a temporary LOCPATH when none is installed,
// and restores the previous locale and LOCPATH afterwards.
class CommaDecimalLocale {
public:
    // setlocale returns a pointer to storage that a later setlocale call may overwrite, so the
    // name is copied before any switch. The LOCPATH value is copied for the same reason, as setenv
    // may invalidate it.
    CommaDecimalLocale() : saved_(std::setlocale(LC_ALL, nullptr)) {
        if (const char* p = std::getenv("LOCPATH")) {
            savedLocPath_ = p;
        }
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"}) {
            if (activate(name)) {
                return;
            }
        }
        // localedef writes the locale into a subdirectory of dir_ named after it, and LOCPATH then
        // names the parent, where setlocale looks the name up.
        const std::string cmd = "localedef -i de_DE -f UTF-8 '" + (dir_.path() / "de_DE.UTF-8").string() +
                                "' >/dev/null 2>&1";
        // -1 means that no child process could be started. A localedef that runs but fails is not
        // caught here; it shows when activate() below cannot select the locale, and active() then
        // stays false.
        if (std::system(cmd.c_str()) == -1) {
            return;
        }
        ::setenv("LOCPATH", dir_.path().c_str(), 1);
        activate("de_DE.UTF-8");
    }
    ~CommaDecimalLocale() {
        // The body runs before the members are destroyed, so the locale and LOCPATH are put back
        // before dir_ removes the generated files. A LOCPATH that was not set at the start is
        // unset again, not left empty.
        std::setlocale(LC_ALL, saved_.c_str());
        if (savedLocPath_) {
            ::setenv("LOCPATH", savedLocPath_->c_str(), 1);
        } else {
            ::unsetenv("LOCPATH");
        }
    }
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;

    bool active() const { return active_; }

private:
    bool activate(const char* name) {
        // A successful setlocale is not enough, since the locale found might still use a dot, so
        // the separator itself is checked. A locale that fails this check stays selected until the
        // next attempt or the destructor replaces it.
        if (std::setlocale(LC_ALL, name) != nullptr && std::strcmp(std::localeconv()->decimal_point, ",") == 0) {
            active_ = true;
        }
        return active_;
    }

    std::string saved_;
    std::optional<std::string> savedLocPath_;
    TempDir dir_;
    bool active_ = false;
};

TEST_F(CubeReaderTest, ReadsNumbersAsTheCLocaleUnderACommaDecimalLocale) {
    // All three files are written before the switch, so the locale is in effect only for the
    // reading.
    const std::string dotted = write(cube2("LUT_3D_SIZE 2\nDOMAIN_MIN -0.5 0 0\nDOMAIN_MAX 1.5 1 1\n", "0.25 0x1.8p-1 1e-1\n"));
    const std::string comma = write(cube2("LUT_3D_SIZE 2\n", "0,25 0 0\n"));
    const std::string sizeLine = write(cube2("LUT_3D_SIZE +2\n"));
    // A named object is needed, because a temporary would restore the old locale at the end of
    // this statement. Its destructor also runs when the skip or a failed ASSERT returns early.
    const CommaDecimalLocale locale;
    if (!locale.active()) {
        GTEST_SKIP() << "no comma-decimal locale: install de_DE.UTF-8 (package locales) or localedef";
    }
    // Without this control the test could pass under a locale that leaves strtod unaffected. With
    // a comma as separator, strtod reads "0.5" as 0 and stops at the dot.
    ASSERT_EQ(std::strtod("0.5", nullptr), 0.0) << "the locale should make plain strtod stop at the dot";

    LUT3D lut;
    ASSERT_TRUE(loadCubeLut(dotted.c_str(), lut));
    EXPECT_TRUE(sameRGB(lut.domainMin, RGB{-0.5f, 0, 0}));
    EXPECT_TRUE(sameRGB(lut.domainMax, RGB{1.5f, 1, 1}));
    // 0x1.8p-1 is 1.5 / 2 = 0.75, so this one row covers decimal, hex and exponent notation.
    EXPECT_TRUE(sameRGB(lut.data[0], RGB{0.25f, 0.75f, 0.1f}));
    // A comma must stay invalid even where the locale would read 0,25 as a quarter, so a file is
    // judged the same way under either locale.
    EXPECT_FALSE(loadCubeLut(comma.c_str(), lut));
    EXPECT_TRUE(loadCubeLut(sizeLine.c_str(), lut));
    double v[2];
    EXPECT_TRUE(parseCubeDoubles("1.5 2.25", v, 2));
    EXPECT_EQ(v[1], 2.25);
}

}  // namespace
}  // namespace sorvel

// What Windows itself reads from the built files: nvela.exe's string table by
// id through LoadStringA (the way the host runtime finds the catalogue), and
// each deliverable's version resource.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One catalogue entry as the tests expect it: the text must come back unchanged under this id.
struct Row {
    unsigned id;
    const char *text;
};

// messages.inc is expanded here with VELA_MESSAGE reduced to id and text, so the expected rows
// follow the catalogue when a message is added or reworded.
const Row kCatalogue[] = {
#define VELA_MESSAGE(id, name, text) {id, text},
#include "container/messages.inc"
#undef VELA_MESSAGE
};

// The host program directory of this build, found from the test's own file.
std::string InHostProgramDir(const char *file)
{
    // The directory comes from the running test's own path, so the current directory plays no
    // part. Erasing from the character after the last backslash keeps that backslash, ready for
    // the relative part to be appended.
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    std::string path(self, length);
    path.erase(path.find_last_of('\\') + 1);
    return path + VELA_HOSTPROG_FROM_TEST + "\\" + file;
}

// Opens nvela.exe afresh for each test as data only: Windows maps it for its resources without
// running its code or resolving its imports.
class StringTable : public ::testing::Test {
  protected:
    void SetUp() override
    {
        module = LoadLibraryExA(InHostProgramDir("nvela.exe").c_str(), nullptr,
                                LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << "LoadLibraryExA failed: " << GetLastError();
    }
    void TearDown() override
    {
        // TearDown also runs after a failed SetUp, when module is still null.
        if (module)
            FreeLibrary(module);
    }
    HMODULE module = nullptr;
};

TEST_F(StringTable, EveryCatalogueTextReadsBackByIdWholeInUsEnglish)
{
    // 13086 - 13056 + 1 = 31, so a message added or dropped stops the build until the ids here and
    // in the next test are looked at again.
    static_assert(sizeof kCatalogue / sizeof kCatalogue[0] == 31, "ids 13056 to 13086");
    for (const Row &row : kCatalogue) {
        char buffer[512];
        // LoadStringA returns the length without the terminator, and 0 for an id it does not find,
        // which then compares as an empty text.
        int length = LoadStringA(module, row.id, buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, length > 0 ? length : 0), row.text) << "id " << row.id;
        // String tables are stored in blocks of 16 ids, block id / 16 + 1.
        EXPECT_NE(FindResourceExA(module, RT_STRING, MAKEINTRESOURCEA(row.id / 16 + 1),
                                  MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US)),
                  nullptr)
            << "id " << row.id << " not in language 1033";
    }
    // Spelled out here, not taken from the catalogue: the host's wording.
    char buffer[512];
    // Checking against catalogue rows alone would let a changed wording pass, since both sides
    // would change together.
    ASSERT_GT(LoadStringA(module, 13056, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "Marlin OSGi Tasklet Container");
    ASSERT_GT(LoadStringA(module, 13068, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "An error occured while creating the JVM, return code is %d");
}

TEST_F(StringTable, IdsAroundTheCatalogueAreAbsentAndShortBuffersCut)
{
    // 13055 falls in block 816, before the catalogue's first block, 817. 13087 is the last slot of
    // block 818, which exists, so that slot must be empty. The 16-byte buffer leaves room for 15
    // characters and the terminator.
    char buffer[16] = "unchanged";
    EXPECT_EQ(LoadStringA(module, 13055, buffer, sizeof buffer), 0);
    EXPECT_EQ(LoadStringA(module, 13087, buffer, sizeof buffer), 0);
    EXPECT_EQ(LoadStringA(module, 13056, buffer, sizeof buffer), 15);
    EXPECT_STREQ(buffer, "Marlin OSGi Tas");
}

std::string VersionString(const std::vector<char> &info, const char *name)
{
    char *value = nullptr;
    UINT length = 0;
    // 0409 is US English and 04B0 is code page 1200, Unicode; a string stored under another pair
    // is not found and gives "(none)".
    std::string path = std::string("\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueA(info.data(), path.c_str(), reinterpret_cast<void **>(&value), &length) || !value)
        return "(none)";
    // The value points into info, so it is copied out.
    return std::string(value);
}

TEST(VersionResource, EachDeliverableNamesProductFileAndVersion)
{
    const struct {
        const char *file;
        DWORD fileType;
    } kFiles[] = {{"nvela.exe", VFT_APP}, {"velaExtMgr.dll", VFT_DLL}, {"velaDbHook.dll", VFT_DLL}};
    for (const auto &f : kFiles) {
        std::string path = InHostProgramDir(f.file);
        DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
        ASSERT_GT(size, 0u) << f.file << " has no version resource";
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data())) << f.file;

        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void **>(&fixed), &length)) << f.file;
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        // MAKELONG takes the low word first: version 2.3 gives 0x00020003, major in the high word.
        EXPECT_EQ(fixed->dwFileVersionMS, (DWORD)MAKELONG(VELA_VERSION_MINOR, VELA_VERSION_MAJOR)) << f.file;
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS) << f.file;
        EXPECT_EQ(fixed->dwFileType, f.fileType) << f.file;

        EXPECT_EQ(VersionString(info, "OriginalFilename"), f.file);
        EXPECT_EQ(VersionString(info, "ProductName"), "vela Java tasklet runtime") << f.file;
        EXPECT_EQ(VersionString(info, "FileVersion"), VELA_VERSION_TEXT) << f.file;
        EXPECT_NE(VersionString(info, "FileDescription"), "") << f.file;
    }
}

}  // namespace

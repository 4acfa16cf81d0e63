// The log writer's Windows side, run under Wine: the Scripting runtime's
// numbers and texts for its failures, narrow text in the ANSI code page, and
// the cleanup working on handles (links and junctions are left alone where
// the system can make them).
//
//   velmora_logwriter WORKDIR      (an empty folder; exits 0 when all passed)
#include "Check.h"

#include "clsHandleLog.h"

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

std::wstring Wide(const std::string& utf8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(Wide(path).c_str(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(Wide(path).c_str(), std::ios::binary) << bytes;
}

bool Exists(const std::string& path) {
    return GetFileAttributesW(Wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The number and text a writer call fails with, as "N (text)"; "" if none.
template <typename Call> std::string FailureOf(Call&& call) {
    try {
        call();
    } catch (const clsHandleLog_Error& e) {
        return std::to_string(e.Number()) + " (" + e.Description() + ")";
    }
    return "";
}

void Failures(const std::string& work) {
    const std::string root = work + "\\fail\\";
    WriteFile(work + "\\blocker", "x");
    clsHandleLog log;
    // A file where a folder should be, as the Scripting runtime's CreateFolder says it.
    CHECK_EQ(FailureOf([&] { log.LogStart(work + "\\blocker\\sub\\"); }),
             "58 (File already exists)");
    // A drive that does not exist.
    CHECK_EQ(FailureOf([&] { log.LogStart("Q:\\LOG\\Tib\\"); }), "76 (Path not found)");
    log.LogStart(root);
    CHECK_EQ(FailureOf([&] { log.WriteLog("x", -1); }), "5 (Invalid procedure call or argument)");
    CHECK_EQ(FailureOf([&] { log.WriteLog("x", 715827883); }), "6 (Overflow)");
    // No file name: the path names a folder, which cannot be opened as a file.
    log.Is_FileMakeMethod(2);
    CHECK_EQ(FailureOf([&] { log.WriteLog("x", 0); }), "70 (Permission denied)");
    log.Is_FileMakeMethod(3);
    // A file where the dated folder should be.
    log.Is_FolderMakeMethod(8);
    log.User_FolderPath("taken");
    WriteFile(root + "taken", "x");
    CHECK_EQ(FailureOf([&] { log.WriteLog("x", 0); }), "58 (File already exists)");
}

void AnsiText(const std::string& work) {
    clsHandleLog log;
    log.Is_WriteTime(false);
    log.Is_FolderMakeMethod(7);
    log.Is_FileMakeMethod(8);
    log.User_FileName("ansi.txt");
    log.Init_FolderPath(work + "\\");
    log.WriteLog("caf\u00e9", 1);
    char expected[32] = {};
    WideCharToMultiByte(CP_ACP, 0, L"   caf\u00e9\r\n", -1, expected, sizeof expected, nullptr,
                        nullptr);
    std::printf("     (ANSI code page %u)\n", GetACP());
    CHECK_EQ(ReadFile(work + "\\ansi.txt"), expected);
}

void Cleanup(const std::string& work) {
    // A negative age limit puts the cut-off day after today, so every file
    // below the root goes, whatever its age (creation dates cannot be set
    // back on every file system Wine runs on; the dates themselves are
    // tested with the writer's other platform).
    const std::string root = work + "\\clean\\";
    const std::string outside = work + "\\outside\\";
    for (const std::string& folder : {root, root + "sub", root + "sub\\deeper", outside})
        CreateDirectoryW(Wide(folder).c_str(), nullptr);
    struct File {
        std::string path;
        bool kept;
    };
    const File files[] = {
        {root + "a.Log", false},      {root + "read-only.txt", false},
        {root + "sub\\b.Log", false}, {root + "sub\\deeper\\c", false},
        {outside + "d.Log", true},
    };
    for (const File& f : files)
        WriteFile(f.path, "x");
    SetFileAttributesW(Wide(root + "read-only.txt").c_str(), FILE_ATTRIBUTE_READONLY);

    // A folder link and a file link below the root, both to things outside.
    const auto isLink = [](const std::string& path) {
        const DWORD a = GetFileAttributesW(Wide(path).c_str());
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT);
    };
    const bool linked = CreateSymbolicLinkW(Wide(root + "link").c_str(), Wide(outside).c_str(),
                                            SYMBOLIC_LINK_FLAG_DIRECTORY) &&
                        isLink(root + "link");
    const bool fileLinked =
        CreateSymbolicLinkW(Wide(root + "e.Log").c_str(), Wide(outside + "d.Log").c_str(), 0) &&
        isLink(root + "e.Log");
    std::printf("     (links made: folder %s, file %s)\n", linked ? "yes" : "no",
                fileLinked ? "yes" : "no");

    clsHandleLog log;
    log.LogSaveDays(-1);
    log.Init_FolderPath(root);
    log.LogDelete();
    for (const File& f : files)
        if (!CHECK(Exists(f.path) == f.kept)) std::printf("     %s\n", f.path.c_str());
    CHECK(Exists(root + "sub\\deeper"));
    if (linked) CHECK(isLink(root + "link"));
    if (fileLinked) CHECK(isLink(root + "e.Log"));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::printf("usage: velmora_logwriter WORKDIR\n");
        return 2;
    }
    const std::string work = argv[1];
    RunCase("failures carry the Scripting runtime's numbers", [&] { Failures(work); });
    RunCase("lines in the ANSI code page", [&] { AnsiText(work); });
    RunCase("cleanup on handles: every file below the root goes, folders and links stay",
            [&] { Cleanup(work); });
    std::printf("%s\n", g_failures ? "FAILED" : "PASSED");
    return g_failures ? 1 : 0;
}

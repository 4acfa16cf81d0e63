// The script library as scripts see it: each case is a script expression and
// the text the routine around it gives back.
#include "ScriptFixture.h"
#include "ScriptLibrary.h"

#include "Tick.h"

#include <fmt/format.h>

#include <filesystem>

namespace {

class Library : public ScriptTest {
protected:
    // Compiles one function per expression (E0, E1, ...) and runs each.
    struct TCase {
        std::string expression, result;
    };
    void Check(const std::vector<TCase>& cases, const std::string& declarations = {}) {
        std::string text = declarations;
        for (size_t i = 0; i < cases.size(); ++i)
            text += fmt::format("function E{}: Variant; begin Result := {}; end;\n", i,
                                cases[i].expression);
        Load(text);
        for (size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(Exec(fmt::format("E{}", i)), cases[i].result) << cases[i].expression;
    }
};

TEST_F(Library, ByteArraysAsText) {
    Check(
        {
            {"f_Convert_VariantToHex(A, 0, 3, '', ' ')", "01 02 AB 10 "},
            {"f_Convert_VariantToHex(A, 1, 2, '$', ',')", "$02,$AB,"},
            {"f_Convert_VariantToAscii([72, 105, 33], 0, 2)", "Hi!"},
            {"f_Convert_VariantToHex(A, 2, 1, '', '')", ""},            // last below first
            {"f_Convert_VariantToHex(A, 2, 10, '<', '>')", "<AB><10>"}, // stops at the end
            {"f_Convert_VariantToAscii([321], 0, 0)", "A"},             // the low 8 bits
            {"f_Convert_VariantToAscii([200], 0, 0)", "\xC3\x88"},      // all 8 of them
            {"f_Convert_VariantToHex([300, -1], 0, 1, '', ' ')", "12C FFFFFFFFFFFFFFFF "},
            {"f_Convert_VariantToHex(['7', 'x', 3], 0, 2, '', ' ')", "07 "}, // ends at 'x'
            {"f_Convert_VariantToHex(A, -1, 1, '', '')", ""},                // below the low bound
            {"f_Convert_VariantToHex(5, 0, 1, '', '')", ""},                 // not an array
            {"f_Convert_VariantToAscii(B, 5, 6)", "AB"},                     // bounds 5..6
        },
        "function A: Variant; begin Result := [1, 2, 171, 16]; end;\n"
        "function B: Variant; begin Result := VarArrayCreate([5, 6], varVariant); "
        "Result[5] := 65; Result[6] := 66; end;\n");
}

// A text that would pass the engine's text limit ends with the last piece that
// fits, as any other stop does: the script gets the text, not an error.
TEST_F(Library, HexTextStopsAtTheTextLimit) {
    Load("function H(n): Variant; var a, p: Variant; i: Integer; begin\n"
         "  p := 'x'; for i := 1 to 26 do p := p + p;\n" // 2^26 units
         "  a := VarArrayCreate([0, 2], varVariant); for i := 0 to 2 do a[i] := i;\n"
         "  try Result := Length(f_Convert_VariantToHex(a, 0, 2, p, ''));\n"
         "  except Result := ExceptionMessage; end;\n"
         "end;\n");
    // One piece of 2^26 + 2 units fits in the limit of 2^27; two would not.
    EXPECT_EQ(Exec("H 1"), std::to_string((1 << 26) + 2));
}

TEST_F(Library, FilesAndFolders) {
    WriteFile(dir.FilePath("file.txt"), "");
    std::filesystem::create_directory(dir.Path() / "folder");
    std::filesystem::create_symlink(dir.Path() / "file.txt", dir.Path() / "link.txt");
    Check({
        {"f_FileExists(" + Quoted("file.txt") + ")", "0"},
        {"f_FileExists(" + Quoted("link.txt") + ")", "0"}, // links are followed
        {"f_FileExists(" + Quoted("missing.txt") + ")", "1"},
        {"f_FileExists(" + Quoted("folder") + ")", "1"},
        {"f_FileExists('')", "1"},
        {"f_DirectoryExists(" + Quoted("folder") + ")", "0"},
        {"f_DirectoryExists(" + Quoted("file.txt") + ")", "1"},
        {"f_DirectoryExists(" + Quoted("missing") + ")", "1"},
        {"f_DirectoryExists('')", "1"},
        {"f_ForceDirectories(" + Quoted("a/b/c") + ")", "0"},
        {"f_DirectoryExists(" + Quoted("a/b/c") + ")", "0"},
        {"f_ForceDirectories(" + Quoted("a/b/") + ")", "0"}, // there already
        {"f_ForceDirectories(" + Quoted("file.txt/sub") + ")", "1"},
        {"f_ForceDirectories('/')", "0"}, // the root is there
    });
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "a/b/c"));

    // An empty path is a script error the script can catch.
    Load("function F(x): string; begin try f_ForceDirectories(''); Result := 'made'; "
         "except Result := ExceptionMessage; end; end;");
    EXPECT_EQ(Exec("F 1"), "f_ForceDirectories: the path is empty");
}

TEST_F(Library, BitsReadAndWrittenByIndex) {
    Load("procedure Event_OnChangeDO(Index, Value); begin f_AddLog('changed'); end;\n"
         "function SetAndRead(i, v): Integer; begin c_DataDI[i] := v; Result := c_DataDI[i]; end;\n"
         "function ReadDO(i): Integer; begin Result := c_DataDO[i]; end;\n"
         "procedure SetDO(i, v); begin f_SetDO(i, v); end;\n"
         "procedure WriteDO(i, v); begin c_DataDO[i] := v; end;\n"
         "procedure SetDI(i, v); begin f_SetDI(i, v); end;\n");
    EXPECT_EQ(Exec("SetAndRead 9,1"), "1");
    EXPECT_EQ(engine.DIByte(1), 0x02);
    EXPECT_EQ(owner.log, TLines{"WriteDI_Index: Index=9, Value=1"});
    EXPECT_EQ(Exec("SetAndRead 265,256"), "0"); // 256 + 9, a value of 256 clears
    EXPECT_EQ(engine.DIByte(1), 0x00);
    Exec("SetDI 26,2");
    EXPECT_EQ(engine.DIByte(3), 0x04);

    owner.log.clear();
    Exec("WriteDO 3,1");
    EXPECT_EQ(Exec("ReadDO 3"), "1");
    Exec("SetDO 3,0");
    EXPECT_EQ(engine.DOByte(0), 0x00);
    EXPECT_EQ(Exec("ReadDO 3"), "0");
    EXPECT_EQ(owner.log,
              TLines({"WriteDO_Index: Index=3, Value=1", "WriteDO_Index: Index=3, Value=0"}));
    EXPECT_TRUE(hostSocket.Silent());        // a DO write from a script reaches no host...
    EXPECT_FALSE(scripter->ThreadRunning()); // ...and fires no Event_OnChangeDO

    // Past the 16-byte images: reads give 0, writes are logged and change nothing.
    owner.log.clear();
    EXPECT_EQ(Exec("SetAndRead 200,1"), "0");
    EXPECT_EQ(owner.log, TLines{"WriteDI_Index: Index=200, Value=1 beyond the 16-byte image"});
    ASSERT_FALSE(owner.requests.empty());
    EXPECT_EQ(owner.requests.back().Command, gui::cmdWriteDI);
    EXPECT_EQ(owner.requests.back().Param, 200);
    EXPECT_EQ(owner.requests.back().Param2, 1);
}

TEST_F(Library, LogLines) {
    Load("procedure L; begin f_AddLog('x'); f_AddLog('x', 5); f_AddLog(12); ShowMessage('shown'); "
         "end;");
    Exec("L");
    EXPECT_EQ(owner.log, TLines({"x", "x", "12", "shown"}));
    ASSERT_EQ(owner.requests.size(), 3u); // ShowMessage logs on the main thread at once
    EXPECT_EQ(owner.requests[0].Command, gui::cmdAddLog);
    EXPECT_EQ(owner.requests[0].Param, 0);
    EXPECT_EQ(owner.requests[1].Param, 5);
    EXPECT_EQ(owner.requests[1].MsgType, gui::kMsgType);
    EXPECT_EQ(owner.requests[1].pData, nullptr);
}

TEST_F(Library, SleepAndTicks) {
    Load("procedure Nap(ms); begin Sleep(ms); end;\n"
         "procedure FNap(ms); begin f_Sleep(ms); end;\n"
         "function Tick: Variant; begin Result := f_GetTickCount; end;\n");
    for (const char* call : {"Nap 0", "Nap -5", "FNap -5"}) {
        TStopwatch t;
        Exec(call);
        EXPECT_LT(t.Elapsed(), 50) << call;
    }
    TStopwatch t;
    Exec("FNap 120");
    EXPECT_GE(t.Elapsed(), 120);
    const long long tick = std::stoll(Exec("Tick"));
    EXPECT_GE(tick, 0);
    EXPECT_LE(tick, 0xFFFFFFFFLL);
    EXPECT_LT(os::TickDiff(os::GetTickCount(), static_cast<uint32_t>(tick)), 1000u);
}

TEST(LibraryCheck, ThePressLineExampleCompilesAgainstTheLibrary) {
    EXPECT_EQ(TEventScripter::CheckScript(KIT_PRESS_LINE_PSU), "");
    EXPECT_EQ(TEventScripter::CheckScript(KIT_EVENT_DEFAULT_PSU), "");
}

TEST(LibraryCheck, EveryNameIsDocumented) {
    const std::string text = ReadFile(KIT_DOCS_DIR "/scripting.md");
    const std::vector<std::string> names = ScriptLibraryNames();
    EXPECT_EQ(names.size(), 13u);
    for (const std::string& name : names)
        EXPECT_NE(text.find("`" + name), std::string::npos) << name;
}

} // namespace

// The settings file on its own: its name, what a save writes and keeps, the
// UTF-16 file, a read-only folder, a file that cannot be read, and the
// reader's rules, one table of small files.
#include "AppFixture.h"

#include "Settings.h"

namespace {

// A file as operators' and other programs' edits leave it.
const char kWorn[] = "; line B settings\n"
                     "[HOST]\n"
                     "Name=press-line\n"
                     "[config]\n"
                     "ServerIP = 10.0.0.7   \n"
                     "JustAWord\n"
                     "DeviceCount=4\n"
                     "deviceCount=9\n"
                     "ScriptFileName=C:\\Pfad\\M\xFC"
                     "ller.psu\n"
                     "Note=a\0b\n"
                     "[OTHER]\n"
                     "X=1\n"
                     "[CONFIG]\n"
                     "ServerPort=7777\n"
                     "UseScript=1\n"
                     "\n"
                     "; trailing comment\n"
                     ";   block\n";
// The length is given because a string built from the bare pointer would stop at the NUL inside
// the Note line. The - 1 leaves out the terminator the compiler adds.
const std::string kWornFile(kWorn, sizeof kWorn - 1); // with its NUL byte

// The text as UTF-16 with its byte-order mark.
std::string Utf16(std::u16string_view text, bool littleEndian) {
    std::string bytes;
    // The mark goes through the same loop as the text, so it comes out as FF FE in little-endian
    // and FE FF in big-endian order.
    for (const char16_t c : u"\uFEFF" + std::u16string(text)) {
        // Each code unit is split into two bytes: 'A', 0x0041, becomes 41 00 in little-endian and
        // 00 41 in big-endian order. Surrogates are not checked, which lets a test write an
        // unpaired one.
        const char lo = char(c & 0xFF), hi = char(c >> 8);
        littleEndian ? bytes.append({lo, hi}) : bytes.append({hi, lo});
    }
    return bytes;
}

} // namespace

// The last extension of the file name is replaced by .ini, and dots in folder names do not count.
// A name ending in a dot keeps it and gets .ini added. The last row needs a normalized result,
// since fs::path compares element by element and does not resolve "..".
TEST(SettingsFile, NamedAfterTheProgram) {
    const struct {
        const char* program;
        const char* settings;
    } cases[] = {
        {"/opt/kit/TestPinvale", "/opt/kit/TestPinvale.ini"},
        {"/opt/kit/TestPinvale.exe", "/opt/kit/TestPinvale.ini"},
        {"/opt/kit/Bench2", "/opt/kit/Bench2.ini"},
        {"/opt/kit.d/Bench2", "/opt/kit.d/Bench2.ini"},
        {"/opt/kit/TestPinvale.bin.x", "/opt/kit/TestPinvale.bin.ini"}, // the last dot only
        {"/opt/kit/Bench.", "/opt/kit/Bench..ini"},                     // an empty extension
        {"/opt/kit/.pinvale", "/opt/kit/.ini"},                         // a leading dot starts one
        {"/opt/kit/../kit/./TestPinvale", "/opt/kit/TestPinvale.ini"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SettingsFilePath(c.program), fs::path(c.settings)) << c.program;
}

// Any number other than zero checks the box, negative and hexadecimal ones too. Text without a
// number, an empty value and a bare "0x" all count as zero.
TEST(SettingsFile, UseScriptIsReadAsANumber) {
    TTempDir dir;
    const fs::path path = dir / "TestPinvale.ini";
    const struct {
        const char* value;
        bool checked;
    } cases[] = {
        {"0x1", true}, {"0X10", true}, {"5", true}, {"1", true},   {"-1", true},
        {"0", false},  {"yes", false}, {"", false}, {"0x", false},
    };
    for (const auto& c : cases) {
        WriteAll(path, std::string("[CONFIG]\nUseScript=") + c.value + "\n");
        EXPECT_EQ(LoadSettingsFile(path).bUseScript, c.checked) << c.value;
    }
}

TEST(SettingsFile, SaveChangesOnlyTheLinesOfTheSixKeys) {
    TTempDir dir;
    const fs::path path = dir / "TestPinvale.ini";
    WriteAll(path, kWornFile);
    TPinvaleSettings s = LoadSettingsFile(path);
    // The first section and the first line of a key count; a later section is not read.
    EXPECT_EQ(s.sServerIP, "10.0.0.7");
    EXPECT_EQ(s.sDeviceCount, "4");
    // The 7777 stands in the second [CONFIG] section, so the default is read here, and the save
    // below writes that default into the first section.
    EXPECT_EQ(s.sServerPort, "6989");
    EXPECT_FALSE(s.bUseScript);
    EXPECT_EQ(s.sScriptFileName, "C:\\Pfad\\M\u00FCller.psu"); // the byte read as Latin-1
    s.sDeviceCount = "5";
    // A line whose value has not changed is not rewritten: the ServerIP line keeps the blanks
    // around its '=' and at its end.
    SaveSettingsFile(path, s);
    std::string expected = kWornFile;
    // 14 is the length of "DeviceCount=4\n". The search minds case, and the later deviceCount=9
    // line is expected to stay as it was.
    expected.replace(expected.find("DeviceCount=4\n"), 14, "DeviceCount=5\n");
    // The explicit length 9 carries the text past its NUL byte; without it the search would be for
    // "Note=a" alone.
    const std::string note("Note=a\0b\n", 9);
    // The Note line is the last key line of the first [CONFIG] section, so the missing keys go in
    // after it and before [OTHER]. ServerIP and ScriptFileName are there already and are not added
    // again.
    expected.insert(expected.find(note) + note.size(),
                    "ServerPort=6989\nDeviceIP=6988\nUseScript=0\n");
    EXPECT_EQ(ReadAll(path), expected); // the invalid UTF-8 byte unchanged
    // Saved again unchanged, and read back as saved.
    SaveSettingsFile(path, LoadSettingsFile(path));
    // All six keys are in the first section by now, so a second save has nothing to add or change.
    EXPECT_EQ(ReadAll(path), expected);
}

TEST(SettingsFile, SaveWritesInTheFilesOwnLinesAndPlaces) {
    TTempDir dir;
    const fs::path path = dir / "TestPinvale.ini";
    // Only the address differs from the defaults, so the other five values in the expected files
    // are what a new TPinvaleSettings holds.
    TPinvaleSettings s;
    s.sServerIP = "10.1.1.1";
    const struct {
        const char* what;
        std::string before, after;
    } cases[] = {
        {"Windows line ends, no end on the last line", "[CONFIG]\r\nServerIP=1.2.3.4",
         "[CONFIG]\r\nServerIP=10.1.1.1\r\nServerPort=6989\r\nDeviceIP=6988\r\nDeviceCount=8\r\n"
         "UseScript=0\r\nScriptFileName=Event_Default.psu\r\n"},
        {"no CONFIG section, no end on the last line", "[HOST]\nA=1",
         "[HOST]\nA=1\n[CONFIG]\nServerIP=10.1.1.1\nServerPort=6989\nDeviceIP=6988\n"
         "DeviceCount=8\nUseScript=0\nScriptFileName=Event_Default.psu\n"},
        {"blanks around '=' and quotes kept, the value replaced",
         "\xEF\xBB\xBF[CONFIG]\nServerIP =  \"1.2.3.4\"  \nServerPort=6989\nDeviceIP=6988\n"
         "DeviceCount=8\nUseScript=0\nScriptFileName=Event_Default.psu\n",
         "\xEF\xBB\xBF[CONFIG]\nServerIP =  10.1.1.1\nServerPort=6989\nDeviceIP=6988\n"
         "DeviceCount=8\nUseScript=0\nScriptFileName=Event_Default.psu\n"},
        {"a section with no keys yet", "[CONFIG]\n; kept below the keys\n[NEXT]\n",
         "[CONFIG]\nServerIP=10.1.1.1\nServerPort=6989\nDeviceIP=6988\nDeviceCount=8\n"
         "UseScript=0\nScriptFileName=Event_Default.psu\n; kept below the keys\n[NEXT]\n"},
        {"a comment line with '=' counts as the section's last key line",
         "[CONFIG]\n;x=1\n\n[NEXT]\n",
         "[CONFIG]\n;x=1\nServerIP=10.1.1.1\nServerPort=6989\nDeviceIP=6988\nDeviceCount=8\n"
         "UseScript=0\nScriptFileName=Event_Default.psu\n\n[NEXT]\n"},
        {"an empty file", "",
         "[CONFIG]\nServerIP=10.1.1.1\nServerPort=6989\nDeviceIP=6988\nDeviceCount=8\n"
         "UseScript=0\nScriptFileName=Event_Default.psu\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(path, c.before);
        SaveSettingsFile(path, s);
        EXPECT_EQ(ReadAll(path), c.after);
    }
}

TEST(SettingsFile, AUtf16FileIsReadAndWrittenInUtf16) {
    TTempDir dir;
    const fs::path path = dir / "TestPinvale.ini";
    // The script's path mixes a Latin-1 letter with characters outside Latin-1, so a detour
    // through a one-byte encoding would lose part of it.
    const std::u16string before = u"[CONFIG]\r\nServerIP=10.0.0.7\r\nDeviceCount=4\r\n"
                                  u"ScriptFileName=C:\\Stra\u00DFe\\\u5DE5\u7A0B.psu\r\n"
                                  u"[HOST]\r\nName=\u30E9\u30A4\u30F3\r\n";
    for (const bool littleEndian : {true, false}) {
        SCOPED_TRACE(littleEndian ? "little-endian" : "big-endian");
        WriteAll(path, Utf16(before, littleEndian));
        TPinvaleSettings s = LoadSettingsFile(path);
        EXPECT_EQ(s.sServerIP, "10.0.0.7");
        EXPECT_EQ(s.sScriptFileName, "C:\\Stra\u00DFe\\\u5DE5\u7A0B.psu");
        s.sDeviceCount = "6";
        SaveSettingsFile(path, s);
        // Missing keys go after the section's last key, in table order.
        const std::u16string after = u"[CONFIG]\r\nServerIP=10.0.0.7\r\nDeviceCount=6\r\n"
                                     u"ScriptFileName=C:\\Stra\u00DFe\\\u5DE5\u7A0B.psu\r\n"
                                     u"ServerPort=6989\r\nDeviceIP=6988\r\nUseScript=0\r\n"
                                     u"[HOST]\r\nName=\u30E9\u30A4\u30F3\r\n";
        // Comparing bytes also proves that the byte-order mark, the byte order and the Windows
        // line ends survived the save.
        EXPECT_EQ(ReadAll(path), Utf16(after, littleEndian));
    }
    // A UTF-16 file of odd length keeps its last byte.
    WriteAll(path, Utf16(u"[CONFIG]\nDeviceCount=4\n", true) + "\x7F");
    TPinvaleSettings s = LoadSettingsFile(path);
    s.sDeviceCount = "3";
    SaveSettingsFile(path, s);
    // Only the two ends are checked. The keys missing from the file are added between them, and
    // their text is not pinned here.
    EXPECT_TRUE(ReadAll(path).starts_with(Utf16(u"[CONFIG]\nDeviceCount=3\n", true)));
    EXPECT_TRUE(ReadAll(path).ends_with("\x7F"));
}

TEST(SettingsFile, AWritableFileInAReadOnlyFolderIsSavedInPlace) {
    TTempDir dir;
    const fs::path folder = dir / "kit";
    ASSERT_TRUE(fs::create_directory(folder));
    const fs::path path = folder / "TestPinvale.ini";
    WriteAll(path, "[CONFIG]\nDeviceCount=4\n");
    // Without write permission on the folder no file can be created or renamed in it. A save that
    // goes through a temporary file cannot work here, so the file itself has to be written.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    TPinvaleSettings s;
    s.sDeviceCount = "3";
    {
        // Permission bits do not bind root, so the save runs under TAsAnOperator, in a block of
        // its own that ends before the folder's mode is set back.
        TAsAnOperator operatorRights;
        EXPECT_NO_THROW(SaveSettingsFile(path, s));
    }
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(LoadSettingsFile(path).sDeviceCount, "3");
    // The listing would show a temporary file left behind by an attempt in the folder.
    EXPECT_EQ(Entries(folder), std::vector<std::string>{"TestPinvale.ini"});
}

TEST(SettingsFile, ASaveKeepsTheFilesPermissionsAndLeavesNothingBehind) {
    TTempDir dir;
    const fs::path path = dir / "TestPinvale.ini";
    WriteAll(path, "[CONFIG]\nDeviceCount=4\n");
    // 0640 differs from the 0644 a new file usually gets, so a save that replaces the file without
    // carrying its mode over would show.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    TPinvaleSettings s;
    s.sDeviceCount = "3";
    SaveSettingsFile(path, s);
    EXPECT_EQ(FileMode(path), "640");
    EXPECT_EQ(Entries(dir.Path()), std::vector<std::string>{"TestPinvale.ini"});
    // Through a link: the file it leads to is written, the link stays one.
    const fs::path link = dir / "Link.ini";
    // The target is relative and is resolved from the link's own folder, not from the working
    // directory.
    fs::create_symlink("TestPinvale.ini", link);
    // A new value, so that reading "2" through the real path proves the save reached the file
    // behind the link.
    s.sDeviceCount = "2";
    SaveSettingsFile(link, s);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(LoadSettingsFile(path).sDeviceCount, "2");
}

TEST(SettingsFile, AFileThatCannotBeReadIsNotReplaced) {
    TTempDir dir;
    const fs::path path = dir / "TestPinvale.ini";
    WriteAll(path, "[HOST]\nName=press-line\n");
    // The file could be opened for writing, so nothing but the failed read can stop a save.
    // Writing on regardless would lose the [HOST] section, which the save never got to see.
    ASSERT_EQ(::chmod(path.c_str(), 0200), 0); // written only
    {
        TAsAnOperator operatorRights;
        // Loading does not throw for an unreadable file but gives the defaults, so the caller
        // cannot tell from the values that the read failed. The save has to find that out itself.
        EXPECT_EQ(LoadSettingsFile(path).sDeviceCount, "8"); // defaults
        // A try block instead of EXPECT_THROW, because the message is compared too. ADD_FAILURE is
        // reached only when the save did not throw.
        try {
            SaveSettingsFile(path, TPinvaleSettings{});
            ADD_FAILURE() << "saved over a file it could not read";
        } catch (const ESettingsWriteError& e) {
            EXPECT_EQ(e.what(), "Unable to write to " + path.string());
        }
    }
    ::chmod(path.c_str(), 0644);
    EXPECT_EQ(ReadAll(path), "[HOST]\nName=press-line\n");
    // A folder of the file's name: no save either.
    const fs::path folder = dir / "Folder.ini";
    fs::create_directory(folder);
    // Here the path exists but is no regular file, and the save fails with the same exception type
    // as for the unreadable one.
    EXPECT_THROW(SaveSettingsFile(folder, TPinvaleSettings{}), ESettingsWriteError);
}

// The reader's rules, as the platform's profile functions read a file: one
// small file each, and the value of one key it gives.
TEST(SettingsFile, TheReaderFollowsTheProfileFunctionsRules) {
    TTempDir dir;
    const fs::path path = dir / "TestPinvale.ini";
    // Names are trimmed more widely than values: a no-break space is dropped in front of a key but
    // kept in front of a value. Bytes that are not valid UTF-8 are read as Latin-1, so E9 74 E9
    // gives three characters, while the valid pair C3 9F gives one.
    const struct {
        const char* rule;
        // A std::string, since the UTF-16 files and one of the others hold NUL bytes, at which a
        // plain C string would end.
        std::string file;
        // The default tells a key that was not found from one found empty, which reads as "".
        std::string serverIP; // what ServerIP reads as ("127.0.0.1": the default)
    } cases[] = {
        {"section and key in any case", "[cOnFiG]\nserverip=a\n", "a"},
        {"blanks around the section's name", "[ CONFIG\t]\nServerIP=a\n", "a"},
        {"blanks before the section's bracket", "  [CONFIG]\nServerIP=a\n", "a"},
        {"no closing bracket: the rest is the name", "[CONFIG\nServerIP=a\n", "a"},
        {"text after the closing bracket", "[CONFIG] ; main\nServerIP=a\n", "a"},
        {"a key before any section", "ServerIP=a\n[CONFIG]\n", "127.0.0.1"},
        {"a key in another section", "[HOST]\nServerIP=a\n[CONFIG]\n", "127.0.0.1"},
        {"the first line of a key", "[CONFIG]\nServerIP=a\nServerIP=b\n", "a"},
        {"the first section of the name", "[CONFIG]\n[CONFIG]\nServerIP=b\n", "127.0.0.1"},
        {"a later section of the name is not read", "[CONFIG]\nX=1\n[HOST]\n[CONFIG]\nServerIP=b\n",
         "127.0.0.1"},
        {"blanks around the key, in the section", "[CONFIG]\n \tServerIP \t=a\n", "a"},
        {"blanks and tabs around the value", "[CONFIG]\nServerIP= \t a b \t \n", "a b"},
        {"quotes are part of the value", "[CONFIG]\nServerIP=\"a\"\n", "\"a\""},
        {"a comment after the value is part of it", "[CONFIG]\nServerIP=a ; note\n", "a ; note"},
        {"an empty value is a value", "[CONFIG]\nServerIP=\n", ""},
        {"the first '=' splits key and value", "[CONFIG]\nServerIP=a=b\n", "a=b"},
        {"a line without '=' is no key", "[CONFIG]\nServerIP\n", "127.0.0.1"},
        {"a commented key is no key", "[CONFIG]\n;ServerIP=a\n", "127.0.0.1"},
        {"Windows line ends", "[CONFIG]\r\nServerIP=a\r\n", "a"},
        {"a last line without its end", "[CONFIG]\nServerIP=a", "a"},
        {"a carriage return inside a line stays", "[CONFIG]\nServerIP=a\rb\n", "a\rb"},
        {"a UTF-8 byte-order mark", "\xEF\xBB\xBF[CONFIG]\nServerIP=a\n", "a"},
        {"a UTF-8 value",
         "[CONFIG]\nServerIP=Stra\xC3\x9F"
         "e\n",
         "Stra\u00DFe"},
        {"invalid UTF-8: one character per byte", "[CONFIG]\nServerIP=\xE9t\xE9\n",
         "\u00E9t\u00E9"},
        {"a NUL byte inside a value", std::string("[CONFIG]\nServerIP=a\0b\n", 21),
         std::string("a\0b", 3)},
        {"a no-break space (Latin-1) trims around a name", "[CONFIG]\n\xA0ServerIP=a\n", "a"},
        {"a no-break space is kept around a value",
         "[CONFIG]\nServerIP=\xA0"
         "a\n",
         "\u00A0a"},
        {"a form feed trims around a name", "[CONFIG]\n\fServerIP=a\n", "a"},
        {"a UTF-16 file's long s matches s", Utf16(u"[CONFIG]\n\u017FerverIP=a\n", true), "a"},
        {"a UTF-16 file's ideographic space trims", Utf16(u"[CONFIG]\n\u3000ServerIP=a\n", false),
         "a"},
        {"a UTF-16 file's unpaired surrogate reads '?'",
         Utf16(u"[CONFIG]\nServerIP=\xD800x\n", true), "?x"},
        {"an empty file", "", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rule);
        WriteAll(path, c.file);
        EXPECT_EQ(LoadSettingsFile(path).sServerIP, c.serverIP);
    }
}

TEST(SettingsFile, OtherSectionsReadByTheSameRules) {
    TTempDir dir;
    const fs::path path = dir / "TestPinvale.ini";
    WriteAll(path, "[CONFIG]\nListen=1\n[control]\n listen = 8080 "
                   "\nTOKEN=t\nListen=9\n[Control]\nOrigins=o\n");
    // The file object is asked for a section by name, and the name matches in any case: "Control"
    // finds [control]. The first Listen line in it wins over Listen=9, and the blanks around its
    // key and value are dropped.
    const TSettingsFile file(path);
    const auto values = file.Section("Control", {"Listen", "Origins", "Token"});
    // The values come in the order of the names asked for, one for each, with nullopt for a key
    // that was not found. The size is asserted before the values are indexed.
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0], "8080");
    EXPECT_EQ(values[1], std::nullopt); // a later section of the name is not read
    EXPECT_EQ(values[2], "t");
    // A missing file is no error: constructing the object does not throw, and the key asked for
    // simply has no value.
    EXPECT_EQ(TSettingsFile(dir / "missing.ini").Section("Control", {"Listen"})[0], std::nullopt);
}

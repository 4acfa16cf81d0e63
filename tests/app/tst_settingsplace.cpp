// Where the settings file lives: beside the program where it can be kept,
// else the user's own, which starts as a copy of the file beside the program.
#include "AppFixture.h"

#include "Settings.h"
#include "SettingsPlace.h"

TEST(SettingsPlace, BesideTheProgramWhereItCanBeKeptElseTheUsersOwn) {
    enum TBeside { None, Writable, ReadOnly, AFolder };
    const struct {
        const char* name;
        TBeside beside;
        bool folderTakesFiles; // the program's folder
        bool ownExists;        // the user's own file
        bool perUser;          // the settings go to the user's own file
        bool readsBeside;      // and are read from the file beside the program
    } cases[] = {
        {"a file it can write, in a folder that takes none", Writable, false, false, false, true},
        {"no file, a folder that takes one", None, true, false, false, true},
        {"a folder of the file's name: its save fails as ever", AFolder, true, false, false, true},
        {"a file it cannot write: the user's file starts as it", ReadOnly, true, false, true, true},
        {"a file it cannot write, the user's file made", ReadOnly, false, true, true, false},
        {"no file, a folder that takes none", None, false, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        const fs::path kit = dir / "kit";
        const fs::path user = dir / "config/benchkit";
        const fs::path beside = kit / "TestPinvale.ini";
        const fs::path own = user / "TestPinvale.ini";
        ASSERT_TRUE(fs::create_directories(kit));
        if (c.beside == AFolder) {
            ASSERT_TRUE(fs::create_directory(beside));
        } else if (c.beside != None) {
            WriteAll(beside, "[CONFIG]\n");
            ASSERT_EQ(::chmod(beside.c_str(), c.beside == ReadOnly ? 0444 : 0644), 0);
        }
        if (c.ownExists) {
            ASSERT_TRUE(fs::create_directories(user));
            WriteAll(own, "[CONFIG]\n");
        }
        const std::vector<std::string> before = Entries(kit);
        ASSERT_EQ(::chmod(kit.c_str(), c.folderTakesFiles ? 0755 : 0555), 0);
        TSettingsPlace place;
        {
            TAsAnOperator operatorRights;
            place = ChooseSettingsPlace(kit / "TestPinvale", user);
        }
        ::chmod(kit.c_str(), 0755);
        EXPECT_EQ(place.perUser, c.perUser);
        EXPECT_EQ(place.path, c.perUser ? own : beside);
        EXPECT_EQ(place.read, c.readsBeside ? beside : own);
        EXPECT_EQ(Entries(kit), before);          // the folder's check left nothing behind
        EXPECT_EQ(fs::exists(user), c.ownExists); // choosing makes nothing
    }
}

TEST(SettingsPlace, TheUsersFolderFollowsXdgConfigHome) {
    const TEnvironment home("HOME", "/home/operator");
    const struct {
        const char* config; // XDG_CONFIG_HOME; null: unset
        const char* folder;
    } cases[] = {
        {"/srv/rig/config", "/srv/rig/config/benchkit"},
        {"/srv/rig/config/", "/srv/rig/config/benchkit"},
        {"/srv/rig/./config//", "/srv/rig/config/benchkit"},
        {nullptr, "/home/operator/.config/benchkit"},
        {"", "/home/operator/.config/benchkit"},
        {"config", "/home/operator/.config/benchkit"}, // not absolute: ignored, as XDG says
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config ? c.config : "(unset)");
        const TEnvironment config("XDG_CONFIG_HOME", c.config);
        EXPECT_EQ(UserSettingsFolder(), fs::path(c.folder));
    }
}

TEST(SettingsPlace, TheHelpNamesTheFileAndWhatItStartsAs) {
    EXPECT_EQ(SettingsPlaceText({"/opt/kit/TestPinvale.ini", "/opt/kit/TestPinvale.ini", false}),
              "/opt/kit/TestPinvale.ini");
    EXPECT_EQ(SettingsPlaceText(
                  {"/home/o/.config/benchkit/TestPinvale.ini", "/usr/bin/TestPinvale.ini", true}),
              "/home/o/.config/benchkit/TestPinvale.ini (made from /usr/bin/TestPinvale.ini at "
              "the window's first save)");
}

TEST(SettingsPlace, TheUsersFileStartsAsACopyOfTheFileBesideTheProgram) {
    TTempDir dir;
    const fs::path beside = dir / "TestPinvale.ini";
    const fs::path config = dir / "config";
    const fs::path own = config / "benchkit/TestPinvale.ini";
    const std::string seed("; the administrator's\n[CONFIG]\nNote=a\0b\n", 40);
    WriteAll(beside, seed);
    ASSERT_EQ(::chmod(beside.c_str(), 0444), 0); // the administrator's, read-only
    TSettingsPlace place{own, beside, true};
    {
        TAsAnOperator operatorRights;
        MakeUserSettingsFile(place);
        EXPECT_EQ(place.read, own);
        EXPECT_EQ(ReadAll(own), seed); // byte for byte, its NUL too
        TPinvaleSettings s = LoadSettingsFile(own);
        s.sDeviceCount = "2";
        EXPECT_NO_THROW(SaveSettingsFile(own, s)); // the user's own to write
    }
    EXPECT_EQ(FileMode(config), "700"); // each folder it made
    EXPECT_EQ(FileMode(config / "benchkit"), "700");
    EXPECT_EQ(LoadSettingsFile(own).sDeviceCount, "2");
    EXPECT_EQ(ReadAll(beside), seed);

    // Made already (another copy of the program): it stays as it is.
    TSettingsPlace again{own, beside, true};
    MakeUserSettingsFile(again);
    EXPECT_EQ(LoadSettingsFile(own).sDeviceCount, "2");

    // No file beside the program: the user's starts empty (every default).
    const fs::path other = dir / "other/TestPinvale.ini";
    TSettingsPlace empty{other, other, true};
    MakeUserSettingsFile(empty);
    EXPECT_TRUE(fs::is_regular_file(other));
    EXPECT_EQ(ReadAll(other), "");
}

TEST(SettingsPlace, AUsersFileThatCannotBeMadeIsAFailedSave) {
    TTempDir dir;
    WriteAll(dir / "config", "a file where the folder would be\n");
    const fs::path own = dir / "config/benchkit/TestPinvale.ini";
    TSettingsPlace place{own, dir / "TestPinvale.ini", true};
    try {
        MakeUserSettingsFile(place);
        ADD_FAILURE() << "made " << own;
    } catch (const ESettingsWriteError& e) {
        EXPECT_EQ(e.what(), "Unable to write to " + own.string());
    }
}

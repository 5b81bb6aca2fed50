// The IMV loader over real plug-ins and a real registry store: which registrations load, the IDs
// and the LoadedIMVs record, the initialisation of each IMV, and the IMV-list version number.
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/plugins/plugin_engine_fixture.h"

namespace {

using ImvLoaderTest = PluginEngineFixture;

// Builds the level-1 line written when a registration is refused, with the code as eight
// upper-case hex digits, so code 2 appears as 00000002.
std::string PluginNotAddedLine(uint32_t code, const std::string& name)
{
    char line[256];
    std::snprintf(line, sizeof line, "CQorOxaServerEngine::FindAndLoadIMVs() Error %08X: could not add plugin \"%s\"",
                  code, name.c_str());
    return line;
}

// One registry entry to set up and its expected outcome; failure is the code expected in that
// entry's could-not-add line.
struct RegistrationCase {
    std::string name;
    std::function<void(InstalledImvs&, const std::string& name)> install;
    uint32_t failure = 0;  // 0: the IMV loads
    std::string shownPath{};  // the registered Path text, when the case checks it
};

// A path of more than 256 characters: the copy sits in nested folders.
std::string CopyToLongPath(InstalledImvs& imvs, const std::string& name)
{
    std::string folder = imvs.folder;
    // Appends 30-character folder names until the folder path reaches 300 characters, so the
    // plug-in path is longer than 256.
    while (folder.size() < 300)
        folder += "/nested-folder-for-a-long-path";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + name + ".so";
    std::filesystem::copy_file(TEST_IMV_PATH, path);
    return path;
}

std::vector<RegistrationCase> RegistrationCases()
{
    // Copies the test plug-in to a file named after the case and returns its path, so each
    // registration loads its own file.
    auto copy = [](InstalledImvs& imvs, const std::string& name) { return imvs.CopyPlugin(name, TEST_IMV_PATH); };
    return {
        {"Plain", [](InstalledImvs& imvs, const std::string& name) { imvs.Install(name); }},
        {"OnlyRequiredEntryPoints",
         [](InstalledImvs& imvs, const std::string& name) { imvs.Install(name, "", TEST_IMV_NO_OPTIONAL_PATH); }},
        {"TrailingBlanks",
         [copy](InstalledImvs& imvs, const std::string& name) { imvs.Register(name, copy(imvs, name) + " \t "); }},
        {"TrailingReturn",
         [copy](InstalledImvs& imvs, const std::string& name) { imvs.Register(name, copy(imvs, name) + "\r\n"); }},
        {"CapitalNames",
         [copy](InstalledImvs& imvs, const std::string& name) {
             // Value names in capitals load too, so Path and Description are found whatever their
             // case.
             imvs.Register(name, copy(imvs, name), "PATH", REG_SZ, "DESCRIPTION");
         }},
        {"LowerCaseNames",
         [copy](InstalledImvs& imvs, const std::string& name) {
             imvs.Register(name, copy(imvs, name), "path", REG_SZ, "description");
         }},
        {"ExpandStringPath",
         [copy](InstalledImvs& imvs, const std::string& name) {
             // A REG_EXPAND_SZ path with nothing to expand loads like a REG_SZ one.
             imvs.Register(name, copy(imvs, name), "Path", REG_EXPAND_SZ);
         }},
        {"LongPath",
         [](InstalledImvs& imvs, const std::string& name) { imvs.Register(name, CopyToLongPath(imvs, name)); }},
        {"UnexpandedVariable",
         [copy](InstalledImvs& imvs, const std::string& name) {
             copy(imvs, name);
             setenv("TEST_IMV_FOLDER", imvs.folder.c_str(), 1);
             // The variable is set and the copy sits where it points, yet this must fail, so a
             // $-style reference is not expanded.
             imvs.Register(name, "$TEST_IMV_FOLDER/" + name + ".so", "Path", REG_EXPAND_SZ);
         },
         TNC_RESULT_INVALID_PARAMETER},
        {"DwordPath", [](InstalledImvs& imvs, const std::string& name) { imvs.RegisterDwordPath(name, 7); },
         TNC_RESULT_INVALID_PARAMETER},
        {"EmptyPath", [](InstalledImvs& imvs, const std::string& name) { imvs.Register(name, ""); },
         TNC_RESULT_INVALID_PARAMETER},
        {"BlankPath", [](InstalledImvs& imvs, const std::string& name) { imvs.Register(name, " \t\r"); },
         TNC_RESULT_INVALID_PARAMETER},
        {"NoPathValue",
         [copy](InstalledImvs& imvs, const std::string& name) { imvs.Register(name, copy(imvs, name), "Location"); },
         TNC_RESULT_INVALID_PARAMETER},
        {"MissingFile",
         [](InstalledImvs& imvs, const std::string& name) { imvs.Register(name, imvs.folder + "/missing.so"); },
         TNC_RESULT_INVALID_PARAMETER},
        {"NotASharedObject",
         [](InstalledImvs& imvs, const std::string& name) {
             // A text file under a .so name cannot load as a library and fails with
             // INVALID_PARAMETER; the last two cases load but lack a required entry point and fail
             // with FATAL.
             const std::string path = imvs.folder + "/" + name + ".so";
             std::ofstream(path) << "not a shared object\n";
             imvs.Register(name, path);
         },
         TNC_RESULT_INVALID_PARAMETER},
        {"NoInitialize",
         [](InstalledImvs& imvs, const std::string& name) { imvs.Install(name, "", TEST_IMV_NO_INITIALIZE_PATH); },
         TNC_RESULT_FATAL},
        {"NoProvideBindFunction",
         [](InstalledImvs& imvs, const std::string& name) { imvs.Install(name, "", TEST_IMV_NO_BIND_PATH); },
         TNC_RESULT_FATAL},
    };
}

TEST_F(ImvLoaderTest, FindAndLoadIMVs_LoadsExactlyTheUsableRegistrations)
{
    const std::vector<RegistrationCase> cases = RegistrationCases();
    // Every case is registered before a single engine start, so one load must tell good
    // registrations from bad ones side by side.
    for (const RegistrationCase& registration : cases)
        registration.install(imvs, registration.name);
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());
    // Cleared after the load so later tests do not see it.
    unsetenv("TEST_IMV_FOLDER");

    // The IMVs that loaded, in the registry's order (names without regard to case), IDs from 0.
    std::vector<std::string> loaded;
    for (const RegistrationCase& registration : cases) {
        if (registration.failure == 0)
            loaded.push_back(registration.name);
    }
    std::sort(loaded.begin(), loaded.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    const std::vector<ImvSeen> table = ImvTable();
    EXPECT_EQ(loaded, NamesOf(table));
    // IDs run from 0 without gaps over the loaded IMVs only, so a refused registration takes no
    // ID, and each IMV is initialised once with its own ID.
    for (uint32_t id = 0; id < table.size(); ++id) {
        SCOPED_TRACE(table[id].name);
        EXPECT_EQ(id, table[id].id);
        EXPECT_EQ(kImvStateInitialized, table[id].state);
        EXPECT_EQ(InstalledImvs::DescriptionOf(table[id].name), table[id].description);
        EXPECT_EQ(1u, imvs.Count(table[id].name + " Initialize " + std::to_string(id) + " 1 1"));
    }
    // The LoadedIMVs record names exactly the IMVs that loaded.
    EXPECT_EQ(std::set<std::string>(loaded.begin(), loaded.end()), InstalledImvs::LoadedImvsRecord());

    for (const RegistrationCase& registration : cases) {
        SCOPED_TRACE(registration.name);
        for (uint32_t code : {TNC_RESULT_INVALID_PARAMETER, TNC_RESULT_FATAL}) {
            // Each case logs the could-not-add line for its own failure code and never for the
            // other; a case that loads logs neither.
            EXPECT_EQ(code == registration.failure, folder.Logged(1, PluginNotAddedLine(code, registration.name)));
        }
        if (registration.failure == TNC_RESULT_FATAL) {
            // Loaded, found lacking, unloaded again, and never terminated.
            EXPECT_EQ(1u, imvs.Count(registration.name + " Statics"));
            EXPECT_TRUE(imvs.CallsOf(registration.name, "Terminate").empty());
        }
    }
}

TEST_F(ImvLoaderTest, FindAndLoadIMVs_LogsTheLoadersOwnReason)
{
    imvs.Register("Missing", imvs.folder + "/missing.so");
    imvs.Register("Empty", "");
    imvs.Install("NoBind", "", TEST_IMV_NO_BIND_PATH);
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());

    // Returns the rest of the first level-1 line with the plug-in's prefix; "(no line)" lets a
    // missing line fail the checks below with a readable value.
    auto reasonOf = [this](const std::string& name) {
        const std::string prefix = "CQorOxaServerEngine::FindAndLoadIMVs() plugin \"" + name + "\": ";
        for (const LogLine& line : folder.LogLines()) {
            if (line.level == 1 && line.message.compare(0, prefix.size(), prefix) == 0)
                return line.message.substr(prefix.size());
        }
        return std::string("(no line)");
    };
    // The missing file's reason names the file, an empty path gives a fixed text, and a plug-in
    // without the bind entry point names that function.
    EXPECT_NE(std::string::npos, reasonOf("Missing").find("missing.so"));
    EXPECT_EQ("empty module name", reasonOf("Empty"));
    EXPECT_NE(std::string::npos, reasonOf("NoBind").find("TNC_IMV_ProvideBindFunction"));
}

TEST_F(ImvLoaderTest, ImvWhoseLibraryLoadsPlugins_InitializesAndEachImvKeepsItsOwnEntryPoints)
{
    // Dependent is a library that loads plug-ins itself; First and Second must still each be
    // initialised once under their own ID.
    InstalledImvs::Register("Dependent", DEPENDENCY_IMV_PATH);
    imvs.Install("First");
    imvs.Install("Second");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());

    const std::vector<ImvSeen> table = ImvTable();
    ASSERT_EQ(3u, table.size());
    for (const ImvSeen& imv : table) {
        EXPECT_EQ(kImvStateInitialized, imv.state) << imv.name;
        if (imv.name != "Dependent") {
            EXPECT_EQ(1u, imvs.Count(imv.name + " Initialize " + std::to_string(imv.id) + " 1 1")) << imv.name;
        }
    }
}

TEST_F(ImvLoaderTest, CopiesOfAnImvThatExportsEveryName_EachKeepTheirOwnGlobals)
{
    // Each copy is a separate file, and all three must reach the initialised state.
    for (const std::string name : {"Copy1", "Copy2", "Copy3"})
        imvs.Register(name, imvs.CopyPlugin(name, EXPORTED_NAMES_IMV_PATH));
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());

    const std::vector<ImvSeen> table = ImvTable();
    ASSERT_EQ(3u, table.size());
    for (const ImvSeen& imv : table)
        EXPECT_EQ(kImvStateInitialized, imv.state) << imv.name;
}

TEST_F(ImvLoaderTest, FindAndLoadIMVs_KeepsTheRegisteredPathText)
{
    // The path ends in blanks and a carriage return, which the load tolerates, but the table must
    // show the text exactly as registered.
    const std::string registered = imvs.CopyPlugin("Blanks", TEST_IMV_PATH) + "  \r";
    imvs.Register("Blanks", registered);
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());

    const std::vector<ImvSeen> table = ImvTable();
    ASSERT_EQ(1u, table.size());
    EXPECT_EQ(registered, table[0].path);
}

TEST_F(ImvLoaderTest, FindAndLoadIMVs_EmptiesARecordLeftFromAnEarlierLoad)
{
    StoreVersionListNumber(0);
    HKEY stale = nullptr;
    const std::string inner = std::string(kLoadedImvsKeyPath) + "\\Gone\\Inner";
    // A stale volatile key with a nested child under the LoadedIMVs record; afterwards only Kept
    // may be listed, so old entries go together with their children.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, inner.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                             KEY_ALL_ACCESS, nullptr, &stale, nullptr));
    RegCloseKey(stale);
    imvs.Install("Kept");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());

    EXPECT_EQ(std::set<std::string>{"Kept"}, InstalledImvs::LoadedImvsRecord());
}

TEST_F(ImvLoaderTest, FindAndLoadIMVs_LeavesAMissingProductKeyNonVolatile)
{
    imvs.Install("A");
    ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());

    // Settings saved in the product key later must survive a restart of the machine.
    HKEY child = nullptr;
    const std::string path = std::string(kProductKeyPath) + "\\Clients";
    // A non-volatile key can only be created under a non-volatile parent, so this succeeds only if
    // the product key the loader made is non-volatile.
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_ALL_ACCESS, nullptr, &child, nullptr));
    RegCloseKey(child);
    EXPECT_EQ(std::set<std::string>{"A"}, InstalledImvs::LoadedImvsRecord());
}

// One initialisation outcome: mode is the plug-in's setting, failureLine the level-0 line
// expected, bindCalls how often ProvideBindFunction is called.
struct InitializationCase {
    const char* mode;
    const char* failureLine;  // null when both steps succeed
    size_t bindCalls;
};

TEST(ImvInitializationTest, InitializeEngine_DisablesAnImvWhoseInitialisationFails)
{
    // When Initialize fails, ProvideBindFunction is never called; when binding fails it was called
    // once; either way the IMV ends disabled.
    const InitializationCase cases[] = {
        {"types=1cb701/ffffff01", nullptr, 1},
        {"initialize=1", "Ardentis : [Initialize] Cannot Initialize IMV: Imv", 0},
        {"bind=9", "Ardentis: [Initialize] Cannot Bind to IMV: Imv", 1},
    };
    for (const InitializationCase& row : cases) {
        SCOPED_TRACE(row.mode);
        // Each row gets its own scope, so registry, log and plug-in calls start empty for every
        // row.
        PluginEngineScope scope;
        scope.imvs.Install("Imv", row.mode);
        ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());

        const std::vector<ImvSeen> table = ImvTable();
        ASSERT_EQ(1u, table.size());
        EXPECT_EQ(row.bindCalls, scope.imvs.CallsOf("Imv", "ProvideBindFunction").size());
        if (row.failureLine == nullptr) {
            EXPECT_EQ(kImvStateInitialized, table[0].state);
            // Message types are kept in the order the plug-in reports them.
            EXPECT_EQ((std::vector<uint32_t>{0x1cb701, 0xffffff01}), table[0].messageTypes);
            const std::vector<LogLine> lines = scope.folder.LogLines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const LogLine& line) {
                // One "0x", then the address in full width, as Windows prints it.
                const std::string kStart = "Ardentis : [Initialize] IMV: 0-Imv 0x";
                // Two hex digits per pointer byte, so 16 digits after 0x on a 64-bit build.
                return line.level == 5 && line.message.rfind(kStart, 0) == 0 &&
                       line.message.size() == kStart.size() + 2 * sizeof(void*) &&
                       line.message.find_first_not_of("0123456789ABCDEF", kStart.size()) == std::string::npos;
            }));
            EXPECT_TRUE(scope.folder.Logged(10, "Ardentis : [Initialize] done1"));
            EXPECT_TRUE(scope.folder.Logged(10, "Ardentis : [Initialize] done"));
            EXPECT_TRUE(scope.imvs.CallsOf("Imv", "Terminate").empty());
        } else {
            EXPECT_EQ(kImvStateDisabled, table[0].state);
            EXPECT_TRUE(scope.folder.Logged(0, row.failureLine));
            EXPECT_TRUE(scope.folder.Logged(10, "Ardentis: [Termination] Disabling IMV: Imv"));
            // The failed IMV is terminated once during start-up, with ID 0.
            EXPECT_EQ(1u, scope.imvs.Count("Imv Terminate 0"));
        }
        // A disabled IMV keeps its DLL loaded and its record until the next load.
        EXPECT_EQ(std::set<std::string>{"Imv"}, InstalledImvs::LoadedImvsRecord());
        StopEngine();
        // After stopping, every row shows one Terminate call: the working IMV is terminated now,
        // the disabled one not a second time, and the record is emptied.
        EXPECT_EQ(1u, scope.imvs.CallsOf("Imv", "Terminate").size());
        EXPECT_TRUE(InstalledImvs::LoadedImvsRecord().empty());
    }
}

// stored says whether a number is written before the load, imvsKey whether any IMV is registered,
// after the number expected once loading is done.
struct VersionCase {
    const char* title;
    bool stored;
    uint32_t before;
    bool imvsKey;
    uint32_t after;
};

TEST(ImvListVersionTest, InitializeEngine_CountsTheVersionListNumberUpAtEveryLoad)
{
    // A missing value counts as 0 and becomes 1, 0xFFFFFFFF wraps to 0 in 32-bit arithmetic, and
    // the number still goes up when no IMV is registered.
    const VersionCase cases[] = {
        {"missing value", false, 0, true, 1},
        {"stored value", true, 41, true, 42},
        {"wraps", true, 0xFFFFFFFFu, true, 0},
        {"no registration key", true, 7, false, 8},
    };
    for (const VersionCase& row : cases) {
        SCOPED_TRACE(row.title);
        PluginEngineScope scope;
        if (row.stored)
            StoreVersionListNumber(row.before);
        if (row.imvsKey)
            scope.imvs.Install("A");
        ASSERT_EQ(TNC_RESULT_SUCCESS, StartEngine());

        EXPECT_EQ(row.after, StoredVersionListNumber());
        qlfRefPtrArray<CImvInfo> infos;
        // Preset to a value no row expects, so a GetImvInfo that does not write the version fails
        // the check.
        uint32_t version = 0xDEADBEEF;
        CurrentEngine()->GetImvInfo(infos, &version);
        EXPECT_EQ(row.after, version);
        StopEngine();
    }
}

}  // namespace

// The system seam on this system: opening files by name in a data directory (in
// either letter case), the export's open without truncation, file identity, threads
// and the read-ahead hints.
#include "platform/data_directory.h"
#include "platform/link_targets.h"
#include "platform/path_joining.h"
#include "platform/platform.h"
#include "run/read_ahead_hints.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/temp_directory.h"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

platform::system& native = platform::native_system();

// A handle of the system, closed on destruction.
struct open_handle {
    platform::native_handle handle = platform::NO_HANDLE;
    open_handle() = default;
    explicit open_handle(platform::native_handle h) : handle(h) {}
    open_handle(const open_handle&) = delete;
    open_handle& operator=(const open_handle&) = delete;
    ~open_handle()
    {
        if (handle != platform::NO_HANDLE)
            native.close(handle);
    }
    explicit operator bool() const { return handle != platform::NO_HANDLE; }
};

// Everything from the handle's position to the end of the file.
std::string contents_of(platform::native_handle file)
{
    std::string bytes;
    unsigned char block[4096];
    std::size_t got = 0;
    while (native.read(file, block, got).ok())
        bytes.append(reinterpret_cast<const char*>(block), got);
    return bytes;
}

class open_data_file : public test_support::temp_directory_test {
protected:
    // What a directory opened as a run opens it gives for `name`: its content, or "(none)".
    std::string opened(const std::string& name) { return opened_in(directory, name); }

    static std::string opened_in(platform::data_directory& in, const std::string& name)
    {
        open_handle file;
        const platform::status status = in.open_to_read(name, platform::reading::in_sequence, file.handle);
        EXPECT_EQ(status.ok(), bool(file)) << name;
        return file ? contents_of(file.handle) : "(none)";
    }

    platform::outcome failure_of(const std::string& name)
    {
        platform::data_directory fresh(native, dir.path().string());
        fresh.open();
        open_handle file;
        return fresh.open_to_read(name, platform::reading::in_sequence, file.handle).kind;
    }

    void SetUp() override { directory.open(); }

    platform::data_directory directory{native, dir.path().string()};
};

TEST_F(open_data_file, takes_the_exact_name_first)
{
    write_file(dir / "F1.DAT", "exact");
    write_file(dir / "f1.dat", "lower");
    EXPECT_EQ(opened("F1.DAT"), "exact");
    EXPECT_EQ(opened("f1.dat"), "lower");
}

TEST_F(open_data_file, takes_a_name_in_another_letter_case_where_the_exact_one_is_absent)
{
    write_file(dir / "MASTER", "upper");
    write_file(dir / "f2.dat", "lower");
    EXPECT_EQ(opened("master"), "upper");
    EXPECT_EQ(opened("F2.DAT"), "lower");
    EXPECT_EQ(opened("F3.DAT"), "(none)");
}

TEST_F(open_data_file, takes_the_first_in_byte_order_of_several_case_matches)
{
    write_file(dir / "f1.Dat", "third");
    write_file(dir / "F1.dAT", "first");
    write_file(dir / "f1.DAT", "second");
    EXPECT_EQ(opened("F1.DAT"), "first");
}

TEST_F(open_data_file, compares_ascii_letters_only)
{
    write_file(dir / "F1.DAT\xC3\x84", "umlaut");
    EXPECT_EQ(opened("f1.dat\xC3\xA4"), "(none)");
    write_file(dir / "F1_DAT", "underscore");
    EXPECT_EQ(opened("F1.DAT"), "(none)");
}

TEST_F(open_data_file, keeps_an_existing_entry_that_cannot_be_opened_a_failure)
{
    // A dangling link is an entry of the exact name: the other case must not stand in.
    fs::create_symlink(dir / "nowhere", dir / "F1.DAT");
    write_file(dir / "f1.dat", "lower");
    EXPECT_EQ(opened("F1.DAT"), "(none)");
}

// Joining a name to a directory: the forward slash everywhere, and the Windows rules for
// verbatim paths and bare drives only where they are asked for.
struct joining_case {
    const char* name;
    const char* directory;
    platform::joining_rules rules;
    const char* expected; // of the name "master"
};

void PrintTo(const joining_case& c, std::ostream* out) { *out << c.name; }

constexpr platform::joining_rules NO_RULES{};
constexpr platform::joining_rules VERBATIM_ONLY{.verbatim_prefix = true};
constexpr platform::joining_rules BARE_DRIVE_ONLY{.bare_drive = true};

class join_path : public testing::TestWithParam<joining_case> {};

TEST_P(join_path, joins_under_the_rules)
{
    const joining_case& c = GetParam();
    EXPECT_EQ(platform::join_path(c.directory, "master", c.rules), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    cases, join_path,
    testing::Values(
        // Without rules: what POSIX does, a slash whatever the directory holds.
        joining_case{"plain_directory_without_rules", "data", NO_RULES, "data/master"},
        joining_case{"trailing_slash_kept_without_rules", "data/", NO_RULES, "data//master"},
        joining_case{"empty_directory_without_rules", "", NO_RULES, "/master"},
        joining_case{"bare_drive_without_rules", "D:", NO_RULES, "D:/master"},
        joining_case{"verbatim_prefix_without_rules", R"(\\?\C:\d)", NO_RULES, R"(\\?\C:\d/master)"},
        // Windows: a slash everywhere else, even beside backslashes and after a drive's root.
        joining_case{"plain_directory_on_windows", "data", platform::WINDOWS_JOINING, "data/master"},
        joining_case{"trailing_backslash_then_a_slash_on_windows", R"(C:\Data\)", platform::WINDOWS_JOINING,
                     R"(C:\Data\/master)"},
        joining_case{"drive_root_then_a_slash_on_windows", R"(C:\)", platform::WINDOWS_JOINING, R"(C:\/master)"},
        joining_case{"server_share_on_windows", R"(\\server\share)", platform::WINDOWS_JOINING,
                     R"(\\server\share/master)"},
        joining_case{"device_path_on_windows", R"(\\.\C:\d)", platform::WINDOWS_JOINING, R"(\\.\C:\d/master)"},
        joining_case{"empty_directory_on_windows", "", platform::WINDOWS_JOINING, "/master"},
        // The root of the current drive: never two leading separators, a server's name.
        joining_case{"lone_backslash_is_the_drive_root", R"(\)", platform::WINDOWS_JOINING, R"(\master)"},
        joining_case{"lone_slash_is_the_drive_root", "/", platform::WINDOWS_JOINING, "/master"},
        joining_case{"two_backslashes_are_no_root", R"(\\)", platform::WINDOWS_JOINING, R"(\\/master)"},
        joining_case{"lone_slash_without_rules", "/", NO_RULES, "//master"},
        // A verbatim path: a backslash, never a second one, and only after the full prefix.
        joining_case{"verbatim_path_joined_with_a_backslash", R"(\\?\C:\Data)", platform::WINDOWS_JOINING,
                     R"(\\?\C:\Data\master)"},
        joining_case{"verbatim_path_ending_in_a_backslash", R"(\\?\C:\)", platform::WINDOWS_JOINING,
                     R"(\\?\C:\master)"},
        joining_case{"verbatim_unc_path", R"(\\?\UNC\server\share\d)", platform::WINDOWS_JOINING,
                     R"(\\?\UNC\server\share\d\master)"},
        joining_case{"verbatim_path_ending_in_a_slash", R"(\\?\C:\d/)", platform::WINDOWS_JOINING,
                     R"(\\?\C:\d/\master)"},
        joining_case{"incomplete_verbatim_prefix_is_none", R"(\\?C:\d)", platform::WINDOWS_JOINING,
                     R"(\\?C:\d/master)"},
        joining_case{"verbatim_prefix_of_slashes_is_none", "//?/C:/d", platform::WINDOWS_JOINING, "//?/C:/d/master"},
        joining_case{"verbatim_drive_under_the_verbatim_rule_alone", R"(\\?\C:)", VERBATIM_ONLY, R"(\\?\C:\master)"},
        joining_case{"verbatim_path_under_the_bare_drive_rule_alone", R"(\\?\C:\d)", BARE_DRIVE_ONLY,
                     R"(\\?\C:\d/master)"},
        // A bare drive: the name right after the colon, letters of either case only.
        joining_case{"bare_drive_on_windows", "D:", platform::WINDOWS_JOINING, "D:master"},
        joining_case{"lower_case_bare_drive_under_its_rule_alone", "z:", BARE_DRIVE_ONLY, "z:master"},
        joining_case{"bare_drive_under_the_verbatim_rule_alone", "D:", VERBATIM_ONLY, "D:/master"},
        joining_case{"digit_and_colon_is_no_drive", "1:", platform::WINDOWS_JOINING, "1:/master"},
        joining_case{"drive_and_dot_is_no_bare_drive", "D:.", platform::WINDOWS_JOINING, "D:./master"},
        joining_case{"two_letters_and_colon_is_no_drive", "DD:", platform::WINDOWS_JOINING, "DD:/master"},
        joining_case{"colon_alone_is_no_drive", ":", platform::WINDOWS_JOINING, ":/master"}),
    [](const testing::TestParamInfo<joining_case>& info) { return std::string(info.param.name); });

// Where the letter-case fallback on Windows looks for the name: the listed directory
// keeps its final separator, whichever kind it is.
TEST(windows_name_start, follows_the_last_separator_or_a_bare_drive)
{
    const struct {
        const char* path;
        const char* directory;
    } cases[] = {
        {"data/master", "data/"},
        {R"(C:\Data\/F1.DAT)", R"(C:\Data\/)"},
        {R"(\\?\C:\d\F1.DAT)", R"(\\?\C:\d\)"},
        {R"(\master)", R"(\)"},
        {"D:master", "D:"},
        {"master", ""},
        {"1:master", ""},
        {R"(D:\)", R"(D:\)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(std::string_view(c.path).substr(0, platform::windows_name_start(c.path)), c.directory) << c.path;
}

// Where a Windows link leads, from the reparse data the system gives for it, which no
// other system makes (and wine makes none): the tag, the data's length, a reserved
// field, the names' offsets and lengths, a symbolic link's flags, then the names in
// UTF-16LE, the print name first, so that a reader that takes the first name or an
// offset from the wrong place reads the wrong one.
constexpr std::uint32_t SYMLINK = 0xA000000Cu;
constexpr std::uint32_t JUNCTION = 0xA0000003u;
constexpr std::uint32_t WSL_LINK = 0xA000001Du; // a link that Windows itself does not follow

std::vector<unsigned char> reparse_data(std::uint32_t tag, std::u16string_view substitute, std::uint32_t flags)
{
    const std::u16string print = u"shown " + std::u16string(substitute);
    std::vector<unsigned char> data;
    const auto put = [&data](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            data.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    const bool symlink = tag == SYMLINK;
    put(tag, 4);
    put(static_cast<std::uint32_t>(8 + (symlink ? 4 : 0) + 2 * (print.size() + substitute.size())), 2);
    put(0, 2);
    put(static_cast<std::uint32_t>(2 * print.size()), 2); // the substitute name after the print name
    put(static_cast<std::uint32_t>(2 * substitute.size()), 2);
    put(0, 2);
    put(static_cast<std::uint32_t>(2 * print.size()), 2);
    if (symlink)
        put(flags, 4);
    for (const char16_t unit : print + std::u16string(substitute))
        put(unit, 2);
    return data;
}

struct reparse_case {
    const char* name;
    std::uint32_t tag;
    std::u16string_view substitute;
    std::uint32_t flags;
    std::size_t cut;                        // bytes taken from the end of the data
    std::optional<std::u16string> expected; // the target in a program's form
    bool relative;
};

void PrintTo(const reparse_case& c, std::ostream* out) { *out << c.name; }

class reparse_target_of : public testing::TestWithParam<reparse_case> {};

TEST_P(reparse_target_of, reads_the_substitute_name_in_a_programs_form)
{
    const reparse_case& c = GetParam();
    const std::vector<unsigned char> whole = reparse_data(c.tag, c.substitute, c.flags);
    // Held in memory of its own size, so that a read past it is one past an allocation.
    const std::vector<unsigned char> data(whole.begin(), whole.end() - static_cast<std::ptrdiff_t>(c.cut));
    bool relative = !c.relative;
    EXPECT_EQ(platform::reparse_target_of(data, relative), c.expected);
    if (c.expected) {
        EXPECT_EQ(relative, c.relative);
    }
}

INSTANTIATE_TEST_SUITE_P(
    cases, reparse_target_of,
    testing::Values(
        reparse_case{"symbolic_link_to_a_drive", SYMLINK, uR"(\??\C:\data\F2.DAT)", 0, 0, uR"(C:\data\F2.DAT)", false},
        reparse_case{"relative_symbolic_link", SYMLINK, uR"(..\data\F2.DAT)", 1, 0, uR"(..\data\F2.DAT)", true},
        reparse_case{"symbolic_link_to_a_share", SYMLINK, uR"(\??\UNC\server\share\F2.DAT)", 0, 0,
                     uR"(\\server\share\F2.DAT)", false},
        reparse_case{"symbolic_link_to_a_share_in_lower_case", SYMLINK, uR"(\??\unc\server\share\F2.DAT)", 0, 0,
                     uR"(\\server\share\F2.DAT)", false},
        reparse_case{"symbolic_link_to_a_volume", SYMLINK, uR"(\??\Volume{0d4b}\F2.DAT)", 0, 0,
                     uR"(\\?\Volume{0d4b}\F2.DAT)", false},
        reparse_case{"symbolic_link_to_a_device", SYMLINK, uR"(\Device\HarddiskVolume2\F2.DAT)", 0, 0,
                     uR"(\\?\GLOBALROOT\Device\HarddiskVolume2\F2.DAT)", false},
        reparse_case{"junction", JUNCTION, uR"(\??\D:\data\master)", 0, 0, uR"(D:\data\master)", false},
        reparse_case{"link_windows_does_not_follow", WSL_LINK, u"../data/F2.DAT", 0, 0, std::nullopt, false},
        reparse_case{"name_cut_short", SYMLINK, uR"(\??\C:\data\F2.DAT)", 0, 1, std::nullopt, false},
        reparse_case{"symbolic_link_without_its_flags", SYMLINK, u"", 0, 14, std::nullopt, false},
        reparse_case{"junction_without_its_name_fields", JUNCTION, u"", 0, 16, std::nullopt, false}),
    [](const testing::TestParamInfo<reparse_case>& info) { return std::string(info.param.name); });

// A target is reached from where its link is: a chain of links ends in a path the
// driver can look at.
TEST(link_target_path, takes_a_relative_target_from_the_links_folder_or_drive)
{
    const struct {
        const char* link;
        const char* target;
        bool relative;
        const char* expected;
    } cases[] = {
        {"tickdump.exp", R"(..\data\F2.DAT)", true, R"(..\data\F2.DAT)"},
        {R"(C:\links\hop)", "F2.DAT", true, R"(C:\links\F2.DAT)"},
        {"links/hop", R"(..\data\F2.DAT)", true, R"(links/..\data\F2.DAT)"},
        {R"(C:\links\hop)", R"(\data\F2.DAT)", true, R"(C:\data\F2.DAT)"},
        {"tickdump.exp", R"(\data\F2.DAT)", true, R"(\data\F2.DAT)"},
        {R"(links\hop)", R"(D:\data\F2.DAT)", false, R"(D:\data\F2.DAT)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::link_target_path(c.link, c.target, c.relative), c.expected) << c.link << " " << c.target;
}

// Two identities are one file where the id is the same and so is the volume, or where
// the volumes differ (one file reached under two drive letters on Windows) and the key
// no drive letter changes is told and the same. POSIX tells no such key.
TEST(file_identity, is_one_file_by_its_id_and_volume_or_its_drive_free_key)
{
    const auto identity = [](std::uint64_t volume, std::uint64_t file, std::uint64_t file_high,
                             std::uint64_t drive_free_key) {
        platform::file_identity made;
        made.volume = volume;
        made.file = file;
        made.file_high = file_high;
        made.regular_file = true;
        made.drive_free_key = drive_free_key;
        return made;
    };
    const struct {
        const char* name;
        platform::file_identity a;
        platform::file_identity b;
        bool same;
    } cases[] = {
        {"same volume and id", identity(7, 40, 0, 0), identity(7, 40, 0, 0), true},
        {"same volume and id, keys differ", identity(7, 40, 0, 5), identity(7, 40, 0, 6), true},
        {"another id", identity(7, 40, 0, 5), identity(7, 41, 0, 5), false},
        {"another upper half of the id", identity(7, 40, 1, 5), identity(7, 40, 2, 5), false},
        {"another volume, no key", identity(7, 40, 0, 0), identity(8, 40, 0, 0), false},
        {"another volume, the same key", identity(7, 40, 0, 5), identity(8, 40, 0, 5), true},
        {"another volume, keys differ", identity(7, 40, 0, 5), identity(8, 40, 0, 6), false},
        {"another volume, one key told", identity(7, 40, 0, 5), identity(8, 40, 0, 0), false},
        {"another volume and id, the same key", identity(7, 40, 0, 5), identity(8, 41, 0, 5), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.same) << c.name;
        EXPECT_EQ(c.b == c.a, c.same) << c.name << ", the other way round";
    }
}

// Where the numbers differ (a FUSE layer without stable inode numbers, an overlay, a
// folder under two mounts), two non-empty regular files are one where their size and
// both times agree within a microsecond, as a layer between may round them.
TEST(file_identity, is_one_regular_file_by_its_size_and_times_where_the_numbers_differ)
{
    const auto identity = [](std::uint64_t device, std::uint64_t inode, std::uint64_t size, std::int64_t modified,
                             std::int64_t changed, bool regular = true) {
        platform::file_identity made;
        made.volume = device;
        made.file = inode;
        made.regular_file = regular;
        made.times_told = true;
        made.size = size;
        made.modified_ns = modified;
        made.changed_ns = changed;
        return made;
    };
    constexpr std::int64_t T = 1'798'934'400'123'456'789; // a time in 2027
    platform::file_identity untold = identity(7, 41, 10, T, T);
    untold.times_told = false;
    const struct {
        const char* name;
        platform::file_identity a;
        platform::file_identity b;
        bool same;
    } cases[] = {
        {"another inode, all agree", identity(7, 40, 10, T, T), identity(7, 41, 10, T, T), true},
        {"another device, all agree", identity(7, 40, 10, T, T), identity(8, 40, 10, T, T), true},
        {"times rounded to the microsecond", identity(7, 40, 10, T, T), identity(7, 41, 10, T - 789, T + 211), true},
        {"the change time a microsecond apart", identity(7, 40, 10, T, T), identity(7, 41, 10, T, T + 1000), false},
        {"the modification time a microsecond apart", identity(7, 40, 10, T, T), identity(7, 41, 10, T - 1000, T),
         false},
        {"another size", identity(7, 40, 10, T, T), identity(7, 41, 11, T, T), false},
        {"not regular files", identity(7, 40, 10, T, T, false), identity(7, 41, 10, T, T, false), false},
        {"empty files", identity(7, 40, 0, T, T), identity(7, 41, 0, T, T), false},
        {"one not told", identity(7, 40, 10, T, T), untold, false},
        {"times before the epoch", identity(7, 40, 10, -T, -T), identity(7, 41, 10, -T + 999, -T - 999), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.same) << c.name;
        EXPECT_EQ(c.b == c.a, c.same) << c.name << ", the other way round";
    }
}

// One listing for a run: every name in another case found in it, the directory read
// once, names of the exact case still opened first whenever they appear.
TEST_F(open_data_file, finds_several_names_in_one_listing)
{
    write_file(dir / "MASTER", "master");
    write_file(dir / "f1.dat", "one");
    write_file(dir / "f1.Dat", "one, first in byte order");
    write_file(dir / "F2.dop", "two");
    for (int i = 0; i < 2000; ++i)
        write_file(dir / ("unrelated-" + std::to_string(i)), "");
    EXPECT_EQ(opened("master"), "master");
    EXPECT_EQ(opened("F1.DAT"), "one, first in byte order");
    EXPECT_EQ(opened("F2.DOP"), "two");
    EXPECT_EQ(opened("F2.DAT"), "(none)");
    EXPECT_EQ(opened("UNRELATED-1999"), "");
}

TEST_F(open_data_file, reads_the_directory_once)
{
    write_file(dir / "f1.dat", "one");
    EXPECT_EQ(opened("F1.DAT"), "one");
    // Entries in another case made after the listing are not in it; exact names are
    // opened as they are, and a listed entry that is gone is simply not opened.
    write_file(dir / "f2.dat", "two");
    write_file(dir / "F3.DAT", "three");
    fs::remove(dir / "f1.dat");
    EXPECT_EQ(opened("F2.DAT"), "(none)");
    EXPECT_EQ(opened("F3.DAT"), "three");
    EXPECT_EQ(opened("F1.DAT"), "(none)");
    platform::data_directory next_run(native, dir.path().string());
    next_run.open();
    EXPECT_EQ(opened_in(next_run, "F2.DAT"), "two");
}

// A directory that could not be held (here: one that is not there) opens whole paths.
TEST_F(open_data_file, finds_its_names_by_whole_paths_where_the_directory_is_not_held)
{
    fs::create_directories(dir / "a");
    write_file(dir / "a" / "f1.dat", "in a");
    write_file(dir / "a" / "F2.DAT", "exact in a");
    platform::data_directory unheld(native, (dir / "a").string()); // open() not called
    EXPECT_EQ(opened_in(unheld, "F1.DAT"), "in a");
    EXPECT_EQ(opened_in(unheld, "F2.DAT"), "exact in a");
    platform::data_directory missing(native, (dir / "missing").string());
    missing.open();
    EXPECT_EQ(opened_in(missing, "F1.DAT"), "(none)");
}

TEST_F(open_data_file, tells_a_missing_file_from_a_run_without_descriptors)
{
    write_file(dir / "F1.DAT", "exact");
    write_file(dir / "f2.dat", "lower");
    EXPECT_EQ(failure_of("F3.DAT"), platform::outcome::not_there);
    EXPECT_EQ(failure_of("F1.DAT"), platform::outcome::ok);

    // The directory held first, then a descriptor limit at the lowest free descriptor:
    // every open fails with EMFILE.
    platform::data_directory held(native, dir.path().string());
    held.open();
    const int lowest_free = ::dup(0);
    ASSERT_GE(lowest_free, 0);
    ::close(lowest_free);
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    platform::native_handle file = platform::NO_HANDLE;
    const platform::outcome exact = held.open_to_read("F1.DAT", platform::reading::in_sequence, file).kind;
    const platform::outcome other_case = held.open_to_read("F2.DAT", platform::reading::in_sequence, file).kind;
    const platform::outcome missing = held.open_to_read("F3.DAT", platform::reading::in_sequence, file).kind;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(exact, platform::outcome::lacks_resources);
    EXPECT_EQ(other_case, platform::outcome::lacks_resources);
    EXPECT_EQ(missing, platform::outcome::lacks_resources);
}

class export_file : public test_support::temp_directory_test {
protected:
    static open_handle opened_to_write(const fs::path& path)
    {
        open_handle file;
        native.open_to_write(path.string(), file.handle);
        return open_handle(std::exchange(file.handle, platform::NO_HANDLE));
    }
};

TEST_F(export_file, opens_without_emptying_and_empties_on_request)
{
    const fs::path path = dir / "tickdump.exp";
    write_file(path, "earlier run");
    const open_handle file = opened_to_write(path);
    ASSERT_TRUE(file);
    EXPECT_EQ(read_file(path), "earlier run");
    ASSERT_TRUE(native.truncate(file.handle, 0).ok());
    EXPECT_EQ(read_file(path), "");
    const unsigned char fresh[] = {'n', 'e', 'w'};
    std::size_t written = 0;
    ASSERT_TRUE(native.write(file.handle, fresh, written).ok());
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(read_file(path), "new");
}

TEST_F(export_file, is_created_where_absent)
{
    const fs::path path = dir / "new.exp";
    const open_handle created = opened_to_write(path);
    ASSERT_TRUE(created);
    EXPECT_TRUE(fs::is_regular_file(path));
    platform::native_handle none = platform::NO_HANDLE;
    EXPECT_EQ(native.open_to_write((dir / "missing" / "x").string(), none).kind, platform::outcome::not_there);
}

TEST_F(export_file, identity_tells_the_same_file_from_another)
{
    write_file(dir / "a", "a");
    write_file(dir / "b", "b");
    fs::create_hard_link(dir / "a", dir / "a-link");
    platform::data_directory directory(native, dir.path().string());
    directory.open();
    open_handle a;
    open_handle b;
    ASSERT_TRUE(directory.open_to_read("a", platform::reading::in_sequence, a.handle).ok());
    ASSERT_TRUE(directory.open_to_read("b", platform::reading::in_sequence, b.handle).ok());
    const open_handle link = opened_to_write(dir / "a-link");
    const open_handle device = opened_to_write("/dev/null");
    ASSERT_TRUE(link && device);
    platform::file_identity identity_a;
    platform::file_identity identity_b;
    platform::file_identity identity_link;
    platform::file_identity identity_device;
    ASSERT_TRUE(native.identity_of(a.handle, identity_a).ok());
    ASSERT_TRUE(native.identity_of(b.handle, identity_b).ok());
    ASSERT_TRUE(native.identity_of(link.handle, identity_link).ok());
    ASSERT_TRUE(native.identity_of(device.handle, identity_device).ok());
    EXPECT_TRUE(identity_a.regular_file);
    EXPECT_EQ(identity_link, identity_a);
    EXPECT_NE(identity_b, identity_a);
    EXPECT_FALSE(identity_device.regular_file);
}

// The check before the export is touched names the files the walk will open: by name,
// each identity must be the one the open reaches, by the same rule of letter case.
TEST_F(open_data_file, identity_by_name_is_that_of_the_file_the_open_reaches)
{
    write_file(dir / "F1.DAT", "exact");
    write_file(dir / "f2.dat", "other case");
    fs::create_hard_link(dir / "F1.DAT", dir / "F3.DAT");
    fs::create_symlink(dir / "absent", dir / "F5.DAT"); // a dangling link: no other case is tried
    write_file(dir / "f5.dat", "not reached");
    for (const char* name : {"F1.DAT", "F2.DAT", "F3.DAT", "F4.DAT", "F5.DAT"}) {
        SCOPED_TRACE(name);
        open_handle file;
        const platform::status by_open = directory.open_to_read(name, platform::reading::in_sequence, file.handle);
        platform::file_identity by_name;
        const platform::status looked_up = directory.look_up(name, by_name);
        EXPECT_EQ(looked_up.kind, by_open.kind);
        if (file) {
            platform::file_identity opened_identity;
            ASSERT_TRUE(native.identity_of(file.handle, opened_identity).ok());
            EXPECT_EQ(by_name, opened_identity);
        }
    }
}

// A named pipe without a writer would hold an open for good (the test would hang); its
// identity is told without opening it, and it is no regular file.
TEST_F(open_data_file, identity_by_name_of_a_named_pipe_does_not_wait_for_a_writer)
{
    ASSERT_EQ(::mkfifo((dir / "F1.DAT").c_str(), 0600), 0);
    platform::file_identity identity;
    ASSERT_TRUE(directory.look_up("F1.DAT", identity).ok());
    EXPECT_FALSE(identity.regular_file);
}

} // namespace

#ifdef __linux__
namespace {

// The processors a thread may run on.
cpu_set_t affinity_of(const platform::thread& thread)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(pthread_getaffinity_np(static_cast<pthread_t>(thread.native), sizeof set, &set), 0);
    return set;
}

// Started through the platform unit and held until its affinity has been read.
struct held_thread {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    platform::thread thread;
    const bool started =
        native
            .start_thread(
                thread, [](void* self) { static_cast<held_thread*>(self)->released.wait(); }, this, 64 * 1024)
            .ok();
    ~held_thread()
    {
        release.set_value();
        if (started)
            native.join_thread(thread);
    }
};

// The stack is the size asked for, not the system's default of megabytes, and the
// thread runs the function with its argument.
TEST(start_thread, runs_the_function_on_a_stack_of_the_size_asked)
{
    struct seen {
        std::size_t stack_bytes = 0;
        bool ran = false;
    } result;
    platform::thread thread;
    ASSERT_TRUE(native
                    .start_thread(
                        thread,
                        [](void* argument) {
                            seen& out = *static_cast<seen*>(argument);
                            pthread_attr_t attributes;
                            if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
                                pthread_attr_getstacksize(&attributes, &out.stack_bytes);
                                pthread_attr_destroy(&attributes);
                            }
                            out.ran = true;
                        },
                        &result, 256 * 1024)
                    .ok());
    native.join_thread(thread);
    EXPECT_TRUE(result.ran);
    EXPECT_GE(result.stack_bytes, 256u * 1024);
    EXPECT_LT(result.stack_bytes, 1024u * 1024);
}

TEST(keep_off_callers_processor, leaves_every_other_processor_of_the_process)
{
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2)
        GTEST_SKIP() << "one processor only";
    held_thread held;
    ASSERT_TRUE(held.started);
    native.keep_off_callers_processor(held.thread);
    cpu_set_t kept = affinity_of(held.thread);
    EXPECT_EQ(CPU_COUNT(&kept), CPU_COUNT(&allowed) - 1);
    CPU_AND(&kept, &kept, &allowed);
    EXPECT_EQ(CPU_COUNT(&kept), CPU_COUNT(&allowed) - 1) << "a processor outside the process's";
}

TEST(keep_off_callers_processor, changes_nothing_for_a_process_of_one_processor)
{
    // In a thread of its own, restricted to the processor it runs on.
    std::thread([] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        held_thread held;
        native.keep_off_callers_processor(held.thread);
        const cpu_set_t kept = affinity_of(held.thread);
        EXPECT_TRUE(CPU_EQUAL(&kept, &one));
    }).join();
}

// Descriptors the process has open now.
std::size_t open_descriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The name of the n-th file read ahead.
std::string read_ahead_name(unsigned n)
{
    std::string name = "F";
    name += std::to_string(n);
    name += ".DAT";
    return name;
}

// Files written to the disk and put out of the page cache, so that the hints name them.
void write_uncached_files(const fs::path& directory, unsigned files)
{
    for (unsigned n = 0; n < files; ++n) {
        const std::string path = (directory / read_ahead_name(n)).string();
        write_file(path, std::string(256 * 1024, 'x'));
        const int descriptor = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(descriptor, 0) << path;
        ::fdatasync(descriptor);
        ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
        ::close(descriptor);
    }
}

struct read_ahead_case {
    const char* name;
    bool own_thread;
    rlim_t descriptor_limit;  // the soft limit while the hints live; 0: as it is
    std::size_t held_at_most; // descriptors the hints keep open meanwhile
};

void PrintTo(const read_ahead_case& c, std::ostream* out) { *out << c.name; }

class read_ahead_hints_test : public test_support::temp_directory_test,
                              public ::testing::WithParamInterface<read_ahead_case> {};

// The thread takes the caller's descriptors and they are given back closed: never more
// held than the bound, none where the descriptor limit is low or there is no thread (the
// caller gives the hints then), none left once it ends. A thread that never gave a hint
// would hang its end.
TEST_P(read_ahead_hints_test, keep_a_bounded_number_of_files_open_until_they_end)
{
    constexpr unsigned FILES = 3 * job_ring::SLOTS_MAX;
    write_uncached_files(dir.path(), FILES);
    rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    const std::size_t before = open_descriptors();
    unsigned uncached = 0;
    {
        platform::data_directory directory(native, dir.path().string());
        directory.open(); // a descriptor
        if (GetParam().descriptor_limit != 0) {
            rlimit lowered = saved;
            lowered.rlim_cur = GetParam().descriptor_limit;
            ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
        }
        read_ahead_hints hints(native, GetParam().own_thread);
        for (unsigned n = 0; n < FILES; ++n) {
            uncached += !hints.name(directory, read_ahead_name(n), 256 * 1024);
            EXPECT_LE(open_descriptors(), before + 1 + GetParam().held_at_most) << "after file " << n;
        }
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(open_descriptors(), before);
    if (uncached == 0)
        GTEST_SKIP() << "the page cache kept the files written here: no hint was handed over";
}

INSTANTIATE_TEST_SUITE_P(limits, read_ahead_hints_test,
                         ::testing::Values(read_ahead_case{"thread", true, 0, job_ring::SLOTS_MAX},
                                           read_ahead_case{"thread_low_limit", true, 16, 0},
                                           read_ahead_case{"no_thread", false, 0, 0}),
                         [](const ::testing::TestParamInfo<read_ahead_case>& info) {
                             return std::string(info.param.name);
                         });
} // namespace
#endif

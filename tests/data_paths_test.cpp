/*
 * Pins how paths and file names in a data directory are formed, as plain strings; the tests create
 * no files. A directory is joined as given, even empty or ending in a slash.
 */
#include "run/data_paths.h"

#include <gtest/gtest.h>

namespace {

TEST(data_paths, are_the_directory_unchanged_a_slash_and_the_name)
{
    EXPECT_EQ(master_path_of("data"), "data/master");
    EXPECT_EQ(master_path_of("data/"), "data//master");
    EXPECT_EQ(price_data_path_of("d", 0), "d/F0.DAT");
    EXPECT_EQ(price_data_path_of("d", 255), "d/F255.DAT");
    EXPECT_EQ(price_data_path_of("", 7), "/F7.DAT");
}

TEST(data_paths, field_definition_path_rewrites_the_last_two_characters)
{
    // The DAT in the directory name stays, since just the end changes: F12.DAT becomes F12.DOP.
    EXPECT_EQ(field_definition_path_of(price_data_path_of("dir.DAT", 12)), "dir.DAT/F12.DOP");
    EXPECT_EQ(field_definition_path_of("X"), "X");
    EXPECT_EQ(field_definition_path_of("AB"), "OP");
}

// The names the run reads in a data directory, in any letter case, and near misses.
TEST(data_paths, data_file_names_are_those_the_run_reads_in_any_letter_case)
{
    for (const char* name : {"master", "MASTER", "Master", "F0.DAT", "F1.DAT", "f1.dat", "F10.Dop", "f255.DOP", "F99.dop"})
        EXPECT_TRUE(is_data_file_name(name)) << name;
    // Numbers run from 0 to 255 without sign, space or leading zero, so F256, F01 and F00 fail.
    for (const char* name : {"", "maste", "masters", "master.bak", "F256.DAT", "F01.DAT", "F00.DOP", "F.DAT", "F1.DA",
                             "F1.DATA", "F1.TXT", "G1.DAT", "F-1.DAT", "F+1.DAT", "Fx.DAT", "F1000.DAT", "F1 .DAT",
                             "tickdump.exp"})
        EXPECT_FALSE(is_data_file_name(name)) << name;
}

} // namespace

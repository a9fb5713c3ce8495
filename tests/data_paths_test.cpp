#include "run/data_paths.h"

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

TEST(data_paths, are_the_directory_unchanged_a_slash_and_the_name)
{
    EXPECT_EQ(platform::path_in_directory("data", MASTER_FILE_NAME), "data/master");
    EXPECT_EQ(platform::path_in_directory("data/", MASTER_FILE_NAME), "data//master");
    EXPECT_EQ(platform::path_in_directory("d", security_file_names_of(0).price_data), "d/F0.DAT");
    EXPECT_EQ(platform::path_in_directory("d", security_file_names_of(255).price_data), "d/F255.DAT");
    EXPECT_EQ(platform::path_in_directory("", security_file_names_of(7).price_data), "/F7.DAT");
}

TEST(data_paths, a_securitys_files_share_their_number)
{
    EXPECT_EQ(security_file_names_of(12).price_data, "F12.DAT");
    EXPECT_EQ(security_file_names_of(12).field_definitions, "F12.DOP");
    EXPECT_EQ(security_file_names_of(0).field_definitions, "F0.DOP");
}

// The names the run reads in a data directory, in any letter case, and near misses.
TEST(data_paths, data_file_names_are_those_the_run_reads_in_any_letter_case)
{
    for (const char* name :
         {"master", "MASTER", "Master", "F0.DAT", "F1.DAT", "f1.dat", "F10.Dop", "f255.DOP", "F99.dop"})
        EXPECT_TRUE(is_data_file_name(name)) << name;
    for (const char* name :
         {"", "maste", "masters", "master.bak", "F256.DAT", "F01.DAT", "F00.DOP", "F.DAT", "F1.DA", "F1.DATA", "F1.TXT",
          "G1.DAT", "F-1.DAT", "F+1.DAT", "Fx.DAT", "F1000.DAT", "F1 .DAT", "tickdump.exp"})
        EXPECT_FALSE(is_data_file_name(name)) << name;
}

} // namespace

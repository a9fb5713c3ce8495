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
    EXPECT_EQ(field_definition_path_of(price_data_path_of("dir.DAT", 12)), "dir.DAT/F12.DOP");
    EXPECT_EQ(field_definition_path_of("X"), "X");
    EXPECT_EQ(field_definition_path_of("AB"), "OP");
}

} // namespace

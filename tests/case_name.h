// Names for the cases of the suite's tables.
#ifndef REN_TESTS_CASE_NAME_H
#define REN_TESTS_CASE_NAME_H

#include <string>

#include <gtest/gtest.h>

// GoogleTest's name for a case of a table whose rows name themselves, for
// INSTANTIATE_TEST_SUITE_P: the row's `name`.
template <class Row>
std::string case_name(const ::testing::TestParamInfo<Row>& info)
{
    return std::string(info.param.name);
}

#endif

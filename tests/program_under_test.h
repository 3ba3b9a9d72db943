#ifndef REN_TESTS_PROGRAM_UNDER_TEST_H
#define REN_TESTS_PROGRAM_UNDER_TEST_H

#include "process.h"

// The build that the black-box suite runs, as named on its command line.
inline ProgramUnderTest& program_under_test()
{
    static ProgramUnderTest program;
    return program;
}

#endif

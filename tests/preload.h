#ifndef REN_TESTS_PRELOAD_H
#define REN_TESTS_PRELOAD_H

#include <string>

#include "process.h"

// Options that run `program` under the suite's preload library
// (preload_shim.cpp), which then stops the program right after the first call
// of `function` on `name` that succeeds: RunningProgram::stops_within sees
// it, and resume() continues it.
RunningProgram::Options stopped_after(const ProgramUnderTest& program, const std::string& function,
                                      const std::string& name);

// Options under which every call of `function` fails with `error`.
RunningProgram::Options failing(const ProgramUnderTest& program, const std::string& function, int error);

// `options`, which run the preload library, under which besides every call
// of `function` fails with `error`.
RunningProgram::Options and_failing(RunningProgram::Options options, const std::string& function, int error);

// `options`, which run the preload library, under which besides the first
// call of `function` on `name` fails with `error`.
RunningProgram::Options failing_once(RunningProgram::Options options, const std::string& function,
                                     const std::string& name, int error);

#endif

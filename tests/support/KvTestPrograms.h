#pragma once
// The programs a test starts, as the build named them: CTest passes their
// paths ($<TARGET_FILE:...>) in CORVANE_TEST_CLI, CORVANE_TEST_SIM and
// CORVANE_TEST_WINDOW.

#include <cstdlib>
#include <string>

inline std::string kvTestProgram(const char* variable)
{
    const char* path = std::getenv(variable);
    return path != nullptr ? std::string(path) : std::string();
}

inline std::string kvTestCliProgram() { return kvTestProgram("CORVANE_TEST_CLI"); }
inline std::string kvTestSimProgram() { return kvTestProgram("CORVANE_TEST_SIM"); }
inline std::string kvTestWindowProgram() { return kvTestProgram("CORVANE_TEST_WINDOW"); }

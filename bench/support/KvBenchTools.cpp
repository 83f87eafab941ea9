#include "KvBenchTools.h"

#include <cstdlib>

std::string kvBenchToolsDir()
{
    const char* dir = std::getenv("CORVANE_TOOLS_DIR");
    return dir && *dir ? dir : CORVANE_BUILD_TOOLS_DIR;
}

std::string kvBenchToolPath(const std::string& name)
{
    return kvBenchToolsDir() + "/" + name;
}

// POSIX side of keeping standard output for the results: a duplicate of
// descriptor 1 for them, then descriptor 2 copied onto 1.

#include "KvCliStreams.h"

#include <fcntl.h>
#include <unistd.h>

std::FILE* kvCliTakeResultsStream()
{
    std::fflush(stdout);
    const int results = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (results < 0)
        return stdout;
    std::FILE* stream = ::fdopen(results, "w");
    if (stream == nullptr) {
        ::close(results);
        return stdout;
    }
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        std::fclose(stream);
        return stdout;
    }
    return stream;
}

/*
 * Runs the simulated printer as a child process and follows it through the log file it writes. The
 * constructor hands the child its paths inside the temporary directory; the log methods then look
 * at the file alone, not at the child.
 */
#include "SerialSim.h"

#include "KvTestQt.h"

#include <QDeadlineTimer>
#include <QFile>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

SerialSim::SerialSim(int baudRate, const QStringList& extra, const QByteArray& memory)
{
    QStringList args{"--pty", linkPath(), "--baud", QString::number(baudRate), "--checksum",
                     "--log", filePath("sim.log"), "--dump-dir", dumpDir()};
    if (!memory.isEmpty())
        args << "--memory" << kvWriteFile(dir.path(), "memory-in.bin", memory);
    // Ready means the child started and reports the very link path it was given.
    ready = sim.start(args + extra) && sim.address() == linkPath();
}

QStringList SerialSim::log() const
{
    QFile file(filePath("sim.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

bool SerialSim::waitForLog(const QString& text, int timeoutMs) const
{
    // The simulator flushes every line; inotify wakes on each append.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ::inotify_add_watch(watch, QFile::encodeName(filePath("sim.log")).constData(), IN_MODIFY);
    QDeadlineTimer deadline(timeoutMs);
    bool found = false;
    // The watch is set before the first look, so a line appended in between still wakes the poll.
    while (!(found = !log().filter(text).isEmpty()) && !deadline.hasExpired()) {
        pollfd changed{watch, POLLIN, 0};
        if (::poll(&changed, 1, static_cast<int>(deadline.remainingTime())) > 0) {
            char events[4096];
            // Empties the event queue, or the next poll would return at once for old changes.
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
    }
    ::close(watch);
    return found;
}

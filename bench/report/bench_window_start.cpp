// Start-up of the main window: the time from starting a process to the
// first frame the window has drawn, and the process's resident memory at
// that moment, beside the same figures for a bare Qt window (the toolkit's
// own start-up, which the program cannot make faster).
//
// The child does what the program's main() does (application object, the
// embedded font, the window, show) and notes the time once the window's
// first paint has been flushed. Run it in a private network namespace: the
// window starts a network search.
//
// Usage: bench_window_start [runs, default 7]
// Prints FIGURE lines (KvBenchFigures.h) for scripts/bench.sh.

#include "KvBenchFigures.h"
#include "KvBenchTools.h"
#include "widget.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QFontDatabase>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int64_t monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A "Vm...:" line of /proc/self/status in kB.
long statusKb(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(std::strlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}

// Notes the first frame: the paint event has run, and the zero timer fires
// once the whole update (children included) has been flushed.
class FirstFrame : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen) {
            seen = true;
            QTimer::singleShot(0, [] {
                std::printf("frame %lld rss %ld hwm %ld anon %ld\n", static_cast<long long>(monotonicNs()),
                            statusKb("VmRSS:"), statusKb("VmHWM:"), statusKb("RssAnon:"));
                std::fflush(stdout);
                QCoreApplication::quit();
            });
        }
        return false;
    }

private:
    bool seen = false;
};

int runChild(int argc, char** argv, bool bare)
{
    QApplication app(argc, argv);
    FirstFrame watcher;
    if (bare) {
        QWidget window;
        window.resize(800, 600);
        window.installEventFilter(&watcher);
        window.show();
        return app.exec();
    }
    QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/songti.ttf"));
    Widget window;
    window.installEventFilter(&watcher);
    window.show();
    return app.exec();
}

struct Sample {
    double ms = -1;
    double rssMb = -1;
    double hwmMb = -1;
    double anonMb = -1;  // the part of rss that is the process's own, not mapped files
};

Sample runOnce(const char* self, bool bare)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return {};
    const int64_t start = monotonicNs();
    const pid_t pid = kvBenchSpawn({self, bare ? "--bare" : "--child"}, out[1], false);
    close(out[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, size_t(n));
    close(out[0]);
    if (pid == 0)
        return {};
    int status = 0;
    waitpid(pid, &status, 0);
    long long frame = 0;
    long rss = 0, hwm = 0, anon = 0;
    const size_t at = text.find("frame ");
    if (at == std::string::npos
        || std::sscanf(text.c_str() + at, "frame %lld rss %ld hwm %ld anon %ld", &frame, &rss, &hwm, &anon) != 4)
        return {};
    return {double(frame - start) / 1e6, rss / 1024.0, hwm / 1024.0, anon / 1024.0};
}

struct Figures {
    std::vector<double> ms, rssMb, hwmMb, anonMb;

    void add(const Sample& s)
    {
        ms.push_back(s.ms);
        rssMb.push_back(s.rssMb);
        hwmMb.push_back(s.hwmMb);
        anonMb.push_back(s.anonMb);
    }
};

// Window and bare starts alternate, so that whatever else the machine does
// hits both alike.
void measure(const char* self, int runs, Figures& window, Figures& bare)
{
    for (int i = 0; i < runs; ++i) {
        for (bool isBare : {false, true}) {
            const Sample s = runOnce(self, isBare);
            if (s.ms < 0)
                std::fprintf(stderr, "a %s start did not show a frame\n", isBare ? "bare window" : "window");
            else
                (isBare ? bare : window).add(s);
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--child") == 0 || std::strcmp(argv[1], "--bare") == 0))
        return runChild(argc, argv, std::strcmp(argv[1], "--bare") == 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const char* self = "/proc/self/exe";
    char path[4096] = {};
    if (readlink(self, path, sizeof path - 1) > 0)
        self = path;
    runOnce(self, false);  // warms the file cache
    Figures window, bare;
    measure(self, runs, window, bare);
    std::printf("# window start to first frame (QT_QPA_PLATFORM=%s), %d runs each, window and bare QWidget "
                "alternating\n", qgetenv("QT_QPA_PLATFORM").constData(), runs);
    kvBenchFigure("window_start_ms", window.ms, runs);
    kvBenchFigure("window_start_bare_ms", bare.ms, runs);
    kvBenchFigure("window_rss_mib", window.rssMb, runs);
    kvBenchFigure("window_hwm_mib", window.hwmMb, runs);
    kvBenchFigure("window_rss_bare_mib", bare.rssMb, runs);
    kvBenchFigure("window_anon_mib", window.anonMb, runs);
    kvBenchFigure("window_anon_bare_mib", bare.anonMb, runs);
    return window.ms.empty() ? 1 : 0;
}

#pragma once
// A name server for tests that resolve names: it listens on 127.0.0.1:53
// (inside a private network namespace, where the test may take that port),
// hears every question and answers none, so a lookup that asks it waits as
// long as the resolver lets it. A test points the resolver at it with a
// resolv.conf of its own in a mount namespace of its own.

#include <QElapsedTimer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// A name server on 127.0.0.1 that hears every question and answers none, so
// a lookup waits as long as the resolver lets it.
class KvSilentNameServer {
public:
    KvSilentNameServer() : fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_port = htons(53);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) == 0;
    }
    ~KvSilentNameServer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    KvSilentNameServer(const KvSilentNameServer&) = delete;
    KvSilentNameServer& operator=(const KvSilentNameServer&) = delete;

    bool isListening() const { return listening; }

    // The descriptor its questions arrive on, for a caller that waits in an
    // event loop.
    int descriptor() const { return fd; }

    // Waits until every name was asked for; false on time-out.
    bool waitForQuestions(const QStringList& names, int timeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!asked.contains(QSet<QString>(names.begin(), names.end()))) {
            const qint64 left = timeoutMs - clock.elapsed();
            pollfd ready{fd, POLLIN, 0};
            if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0)
                return false;
            unsigned char query[512];
            const ssize_t n = ::recv(fd, query, sizeof query, 0);
            if (n > 12)
                asked << questionName(query, static_cast<size_t>(n));
        }
        return true;
    }

private:
    // The name a query asks for: its labels from byte 12 on.
    static QString questionName(const unsigned char* query, size_t size)
    {
        QStringList labels;
        for (size_t at = 12; at < size && query[at] != 0 && at + 1 + query[at] <= size; at += 1 + query[at])
            labels << QString::fromLatin1(reinterpret_cast<const char*>(query + at + 1), query[at]);
        return labels.join('.');
    }

    int fd;
    bool listening = false;
    QSet<QString> asked;
};


#pragma once
// A simulated printer alone in a network namespace, answering the network
// search on the far end of a veth pair; for tests that run inside a private
// network namespace (nothing here may reach a real interface).

#include "KvSimBanner.h"
#include "KvTestPrograms.h"

#include <ifaddrs.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Only loopback in sight: we are in a private network namespace and may add
// interfaces of our own.
inline bool onlyLoopback()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return false;
    bool only = true;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
        if (std::strcmp(entry->ifa_name, "lo") != 0)
            only = false;
    freeifaddrs(list);
    return only;
}

inline bool sh(const std::string& command)
{
    return std::system(command.c_str()) == 0;
}

// A simulated printer alone in a network namespace, reached through the far
// end of a veth pair.
class NamespacedPrinter {
public:
    // extraOptions: further simulator options, given as they are to the shell.
    NamespacedPrinter(const std::string& link, const std::string& address, const std::string& name,
                      const std::string& mac, const std::string& extraOptions = std::string())
    {
        int toChild[2];
        int fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return;
        // The child says "ns" once it runs in its own namespace; only then
        // can the link be moved there (moving it earlier would move it into
        // our own namespace, where it already is).
        const std::string script = "echo ns; read go; ip link set lo up && ip addr add " + address + "/24 dev " + link
            + " && ip link set " + link + " up && exec '" + kvTestSimProgram() + "' --discovery --name '" + name
            + "' --mac " + mac + " " + extraOptions;
        pid = fork();
        if (pid == 0) {
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            execlp("unshare", "unshare", "--net", "--", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        output = fdopen(fromChild[0], "r");
        char line[256] = {};
        const bool inNamespace = output != nullptr && fgets(line, sizeof line, output) != nullptr
            && std::strncmp(line, "ns", 2) == 0;
        const bool moved = inNamespace && sh("ip link set " + link + " netns " + std::to_string(pid));
        ssize_t ignored = write(toChild[1], "go\n", 3);
        (void)ignored;
        close(toChild[1]);
        // The simulator's first line says it is listening.
        ready = moved && fgets(line, sizeof line, output) != nullptr && !kvSimBannerAddress(line).empty();
    }

    ~NamespacedPrinter()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (output != nullptr)
            fclose(output);
    }

    bool ready = false;

private:
    pid_t pid = -1;
    FILE* output = nullptr;
};

#pragma once
#include "KvHostIPEnumerator.h"

// Host addresses from Winsock: the host's name (gethostname) resolved with
// gethostbyname, in the order of the host entry's address list. Holds a
// Winsock start-up for its whole life.
class KvHostIPEnumerator_win : public KvHostIPEnumerator {
public:
    KvHostIPEnumerator_win();
    ~KvHostIPEnumerator_win();
    KvHostIPEnumerator_win(const KvHostIPEnumerator_win&) = delete;
    KvHostIPEnumerator_win& operator=(const KvHostIPEnumerator_win&) = delete;

protected:
    std::vector<std::string> hostAddresses() override;

private:
    bool winsockStarted = false;
};

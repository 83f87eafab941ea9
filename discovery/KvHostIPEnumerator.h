#pragma once
// The host's IPv4 addresses as dotted-decimal texts, for the network search.

#include "KvEnumerator.h"

#include <string>
#include <vector>

class KvHostIPEnumerator : public KvEnumerator {
public:
    int enumerateImpl(char* buffer, uint32_t capacity, uint32_t* required) override;

    // Writes the list format: each text and its NUL, one more NUL after the
    // last. A text is copied only when more than its length + 1 bytes are
    // free, so the closing NUL always fits; texts that do not fit are left
    // out. *required gets the size that holds every text.
    static int fillAddressList(const std::vector<std::string>& addresses, char* buffer,
                               uint32_t capacity, uint32_t* required);

protected:
    ~KvHostIPEnumerator() = default;
    // The addresses in the platform's stable order; empty when none are found.
    virtual std::vector<std::string> hostAddresses();
};

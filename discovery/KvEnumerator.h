#pragma once
// Enumerators fill a caller's buffer with a list of NUL-terminated texts
// closed by an empty text, and can report the size that holds them all.

#include <cstdint>

class KvEnumerator {
public:
    virtual int enumerateImpl(char* buffer, uint32_t capacity, uint32_t* required);
    virtual int enumerate(char* buffer, uint32_t capacity, uint32_t* required);
    // The same list as wide texts; capacity and *required in bytes.
    virtual int enumerate(wchar_t* buffer, uint32_t capacity, uint32_t* required);

protected:
    // Used as a local object of its concrete class, never deleted through a base.
    ~KvEnumerator() = default;
};

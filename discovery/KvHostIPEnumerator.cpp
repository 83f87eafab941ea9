/*
 * Turns a vector of address texts into the NUL-separated list format, narrow or wide. Both
 * enumerate() overloads go through the virtual enumerateImpl(), which here packs whatever
 * hostAddresses() supplies, so a platform class only has to override that one source. The returned
 * count covers the texts copied, while *required covers all of them, so a caller can ask for the
 * size first and fill afterwards.
 */
#include "KvHostIPEnumerator.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <vector>

int KvEnumerator::enumerateImpl(char*, uint32_t, uint32_t* required)
{
    if (required != nullptr)
        *required = 0;
    return 0;
}

int KvEnumerator::enumerate(char* buffer, uint32_t capacity, uint32_t* required)
{
    return enumerateImpl(buffer, capacity, required);
}

namespace {

std::vector<wchar_t> widen(const char* text)
{
    const std::size_t length = std::strlen(text);
    // The extra slot stays zero and ends the text even when mbstowcs() fills all length places and
    // writes no terminator.
    std::vector<wchar_t> wide(length + 1, L'\0');
    const char* locale = std::setlocale(LC_ALL, "");
    if (locale != nullptr && locale[0] != '\0') {
        if (std::mbstowcs(wide.data(), text, length) == static_cast<std::size_t>(-1))
            wide.assign(length + 1, L'\0');
    } else {
        for (std::size_t i = 0; i < length; ++i)
            wide[i] = static_cast<wchar_t>(static_cast<signed char>(text[i]));
    }
    return wide;
}

} // namespace

int KvEnumerator::enumerate(wchar_t* buffer, uint32_t capacity, uint32_t* required)
{
    uint32_t narrowSize = 0;
    enumerateImpl(nullptr, 0, &narrowSize);
    if (narrowSize == 0) {
        if (required != nullptr)
            *required = 0;
        return 0;
    }
    // The addresses are gathered again for this second call. One that appeared in between is left
    // out if it does not fit, and the zero fill ends the list even if nothing is written.
    std::vector<char> narrow(narrowSize, '\0');
    enumerateImpl(narrow.data(), narrowSize, nullptr);

    // Sizes count whole wchar_t units: 16-bit on Windows, 32-bit on POSIX,
    // so the byte accounting always matches what is written.
    const uint32_t unit = sizeof(wchar_t);
    int count = 0;
    uint32_t total = 0;
    char* out = reinterpret_cast<char*>(buffer);
    for (const char* text = narrow.data(); *text != '\0'; text += std::strlen(text) + 1) {
        const std::vector<wchar_t> wide = widen(text);
        const uint32_t wlen = static_cast<uint32_t>(std::wcslen(wide.data()));
        total += unit * wlen + 2 * unit;
        if (buffer != nullptr && capacity >= unit * wlen + 2 * unit) {
            std::memcpy(out, wide.data(), unit * (wlen + 1));
            out += unit * (wlen + 1);
            std::memset(out, 0, unit);
            capacity -= unit * wlen + unit;
            ++count;
        }
    }
    if (required != nullptr)
        *required = total;
    return count;
}

int KvHostIPEnumerator::fillAddressList(const std::vector<std::string>& addresses, char* buffer,
                                        uint32_t capacity, uint32_t* required)
{
    int count = 0;
    uint32_t total = 0;
    char* position = buffer;
    for (const std::string& text : addresses) {
        const uint32_t len = static_cast<uint32_t>(text.size());
        // Two bytes per text make this an upper bound for longer lists: lengths 8 and 12 give 10 +
        // 14 = 24, though 9 + 13 + 1 = 23 are written.
        total += len + 2;
        if (buffer != nullptr && capacity > len + 1) {
            std::memcpy(position, text.c_str(), len + 1);
            position += len + 1;
            *position = '\0';
            capacity -= len + 1;
            ++count;
        }
    }
    if (required != nullptr)
        *required = total;
    return count;
}

int KvHostIPEnumerator::enumerateImpl(char* buffer, uint32_t capacity, uint32_t* required)
{
    return fillAddressList(hostAddresses(), buffer, capacity, required);
}

std::vector<std::string> KvHostIPEnumerator::hostAddresses()
{
    return {};
}

#pragma once
// Platform-neutral USB printer port channel: opened by its device path, no
// line configuration.

#include "KvIO.h"

class KvUsbIO : public virtual KvIO {
public:
    // At open, input left from an earlier session is dropped until the
    // device has been quiet this long, for at most the limit (a device that
    // never stops talking): a late reply must not answer a new request.
    static constexpr int kLeftoverQuietMs = 50;
    static constexpr int kLeftoverLimitMs = 500;
};

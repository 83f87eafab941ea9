#pragma once
// Platform-neutral USB printer port channel: opened by its device path, no
// line configuration.

#include "KvThreadIO.h"

class KvUsbIO : public virtual KvThreadIO {
};

#pragma once
// The "last user closes" gate of a channel's handle (a descriptor, a file
// HANDLE, a socket). Every read, write or setting holds a Use while it
// touches the handle; retiring the handle marks it closing, lets the caller
// wake whatever waits on it, waits until every use has ended and only then
// hands the handle back to be closed. Otherwise a late call could reach a
// handle value the system has already given to someone else.
//
// Held by each backend; the backends keep only their system calls.

#include <atomic>
#include <condition_variable>
#include <mutex>

// The gate's test seam: called between a use's two loads. Empty here, so a
// release build pays nothing; a stress test puts a yield in it to widen the
// window in which a retire may run.
struct KvUseGateNoSeam {
    static void betweenLoads() {}
};

template <typename Handle, typename Seam = KvUseGateNoSeam>
class KvUseGate {
public:
    explicit KvUseGate(Handle none) : none(none), current(none) {}
    KvUseGate(const KvUseGate&) = delete;
    KvUseGate& operator=(const KvUseGate&) = delete;

    // One use for the life of the object. handle() is the gate's `none`
    // while the channel is closed or closing; closing() says which.
    class Use {
    public:
        explicit Use(KvUseGate& gate) : gate(gate), used(gate.none) { gate.enter(&used, &closingSeen); }
        ~Use()
        {
            if (used != gate.none)
                gate.leave();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        Handle handle() const { return used; }
        bool closing() const { return closingSeen; }

    private:
        KvUseGate& gate;
        Handle used;
        bool closingSeen = false;
    };

    // The handle now, for isOpen(); `none` when there is none.
    Handle handle() const { return current.load(); }

    bool isClosing() const { return closing.load(); }

    // Makes a freshly opened handle the gate's own. A retire still under
    // way (an overlapping close returns before it ends) finishes first:
    // otherwise it would hand back the new handle to be closed and the old
    // one would never be.
    void adopt(Handle handle)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return !closing.load(); });
        current.store(handle);
    }

    // Marks the handle closing, calls wake() so that waiting uses return,
    // waits until every use has ended and returns the handle for the caller
    // to close; `none` when there was none. A retire while another one runs
    // waits for that one and returns `none`.
    template <typename Wake>
    Handle retire(Wake wake)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (closing.load()) {
            changed.wait(lock, [this] { return !closing.load(); });
            return none;
        }
        if (current.load() == none)
            return none;
        closing.store(true);
        lock.unlock();
        wake();
        lock.lock();
        changed.wait(lock, [this] { return users.load() == 0; });
        const Handle retired = current.exchange(none);
        closing.store(false);
        changed.notify_all();
        return retired;
    }

private:
    // Every send and receive enters and leaves, from the worker and the read
    // thread at once, so neither takes the mutex while the handle is open.
    // A use is counted before it looks at the closing mark, and a retire
    // sets the mark before it looks at the count (all sequentially
    // consistent): either the retire sees the use and waits for it, or the
    // use sees the mark and backs out. The mark is read before the handle:
    // a use that finds no mark has either been counted before any retire
    // looked, or comes after the retire cleared the mark, by which time the
    // retired handle is gone from `current`. Read the other way round, a
    // use could take the old handle, lose the race to a whole retire and
    // then find the mark already cleared.
    void enter(Handle* used, bool* closingSeen)
    {
        users.fetch_add(1);
        const bool markedClosing = closing.load();
        Seam::betweenLoads();
        const Handle handle = current.load();
        if (handle != none && !markedClosing) {
            *used = handle;
            return;
        }
        *closingSeen = markedClosing;
        leave();
    }

    void leave()
    {
        // The last use while a retire waits wakes it; the mutex makes sure
        // the retire is either past its check or already waiting.
        if (users.fetch_sub(1) == 1 && closing.load()) {
            std::lock_guard<std::mutex> lock(mutex);
            changed.notify_all();
        }
    }

    const Handle none;
    std::atomic<Handle> current;
    mutable std::mutex mutex;  // retire and adopt; the waits on `changed`
    std::condition_variable changed;
    std::atomic<int> users{0};
    std::atomic<bool> closing{false};
};

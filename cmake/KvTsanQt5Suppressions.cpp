// Linked only into ThreadSanitizer builds of the programs that run a
// WorkController (corvane-cli and the in-process tests of the engine and of
// line runs).
//
// Qt 5 hands queued calls, their argument copies and the end of a QThread
// from one thread to the next under its own futex-based locks, which are
// compiled without ThreadSanitizer, so every such handoff is reported as a
// race. The patterns below name only that handoff: interceptors called from
// inside Qt and GLib, Qt's copies of queued arguments, and the moc code that
// unpacks them or reads the meta-object on the way (and glibc's time zone
// state, below). A race whose top frame is our own code is still reported.

extern "C" const char* __tsan_default_suppressions()
{
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libQt5Core.so.5\n"
           "race:QMetaType::create\n"
           "race:QMetaCallEvent::QMetaCallEvent\n"
           "race_top:qt_static_metacall\n"
           "race_top:metaObject\n"
           // metaObject()'s read of d_ptr, where the debug build leaves
           // QScopedPointer's operator-> as a frame of its own.
           "race_top:QScopedPointer<QObjectData\n"

           // glibc's tzset, which Qt calls for every local time, guards its
           // state with glibc's own lock, compiled without ThreadSanitizer:
           // several workers timing their operations at once meet there.
           "race:tzset_internal\n";
}

// GLib, GObject, GIO, libnice and its UPnP helpers are not built with ThreadSanitizer, and
// their locks (futexes) are invisible to it: what they do among their own
// threads shows up as races inside them (as in the libnice channel's tests).
// Qt is not built with it either: a call handed to the main thread through
// Qt's event queue (Platform::postTo) is made on one thread and run on the
// other under Qt's own lock, which it does not see (Platform::postTo and
// postGuarded). Our own locks stay
// watched, so a race in our code is still reported.
#if defined(QV_SANITIZE_THREAD)
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libglib-2.0.so.0\n"
           "called_from_lib:libgobject-2.0.so.0\n"
           "called_from_lib:libgio-2.0.so.0\n"
           "called_from_lib:libnice.so.10\n"
           "called_from_lib:libgssdp-1.6.so.0\n"
           "called_from_lib:libgupnp-1.6.so.0\n"
           "called_from_lib:libgupnp-igd-1.0.so.4\n"
           "called_from_lib:libsoup-3.0.so.0\n"
           "mutex:libsoup-3.0.so\n"
           "mutex:libgssdp-1.6.so\n"
           "thread:libglib-2.0.so\n"
           "race_top:libglib-2.0.so\n"
           "race_top:libgobject-2.0.so\n"
           "race_top:libgio-2.0.so\n"
           "race_top:libnice.so\n"
           "race:Platform::postTo\n"
           "race:postGuarded\n"
           "race:QtPrivate::QFunctorSlotObject\n"
           "race:QCoreApplicationPrivate::sendPostedEvents\n";
}
#endif

// GLib, GObject, GIO, libnice and its UPnP helpers are not built with ThreadSanitizer, and
// their locks (futexes) are invisible to it: what they do among their own
// threads shows up as races inside them. The C functions they call are not
// watched, and races whose innermost frame lies in them are left out. Our
// code hands work to the GLib thread under a lock of its own, which stays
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
           "race_top:libnice.so\n";
}
#endif

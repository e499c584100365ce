// ThreadSanitizer builds only. The oneTBB library that Debian ships is not
// built with the sanitizer, so it cannot see how the pool recycles its own
// task objects between worker threads (a task freed on one thread and
// constructed again on another). These suppressions cover exactly those
// frames: the construction and destruction of the pool's task objects and
// the library's own code. The hand-over of a task's captured data and the
// end of a task are annotated in the walk itself, so races in our code are
// still reported, including in code that runs inside pool tasks.
//
// GLib and GIO are not built with the sanitizer either: their own
// synchronisation is invisible to it, so what GDBus's worker thread shares
// with the caller shows up as races.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libtbb.so\n"
         "race:^tbb::detail::d1::task::task()$\n"
         "race:^tbb::detail::d1::task::~task()$\n"
         "race:^function_task$\n"
         "race:^enqueue_task$\n"
         "race:^finalize$\n"
         "race:^delete_object\n"
         "called_from_lib:libglib-2.0.so.0\n"
         "called_from_lib:libgio-2.0.so.0\n"
         "called_from_lib:libgobject-2.0.so.0\n"
         "race:libglib-2.0.so.0\n"
         "race:libgio-2.0.so.0\n"
         "race:libgobject-2.0.so.0\n";
}
#endif

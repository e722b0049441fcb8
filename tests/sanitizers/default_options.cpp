// Run-time options of the sanitizers, built into every program of a
// QUILLORY_SANITIZE tree (test programs and the program itself), so a test
// run by hand, by ctest or by WebKitWebDriver behaves the same without any
// environment. Variables such as ASAN_OPTIONS still add to or override them.
//
// Stacks are unwound slowly at each allocation: SQLite, GLib and vec0 keep no
// frame pointer, and only a whole stack shows whose leak a report is (the
// suppressions name third-party functions deep in it).

extern "C" {

__attribute__((visibility("default"))) const char* __asan_default_options() {
  return "detect_leaks=1:check_initialization_order=1:strict_init_order=1:"
         "detect_stack_use_after_return=1:fast_unwind_on_malloc=0:malloc_context_size=16";
}

__attribute__((visibility("default"))) const char* __lsan_default_options() {
  return "suppressions=" QUILLORY_SANITIZER_DIR "/lsan.supp:print_suppressions=0";
}

__attribute__((visibility("default"))) const char* __ubsan_default_options() {
  return "suppressions=" QUILLORY_SANITIZER_DIR "/ubsan.supp:print_stacktrace=1:halt_on_error=1";
}

}  // extern "C"

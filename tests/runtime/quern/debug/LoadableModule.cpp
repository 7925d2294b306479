// A library for the stack tests to load and unload while symbols are read.

extern "C" __attribute__((visibility("default"))) int quern_test_loadable_module_answer() { return 42; }

// A library whose constructor calls back into the program that loads it: the
// program then runs inside dlopen, holding the dynamic loader's lock.

extern "C" void quern_test_inside_library_load();

__attribute__((constructor)) static void callTheLoader() { quern_test_inside_library_load(); }

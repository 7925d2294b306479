# Helpers shared by every area's CMakeLists.txt.

set(QUERN_INCLUDE_ROOTS
  ${PROJECT_SOURCE_DIR}/source/runtime
  ${PROJECT_SOURCE_DIR}/source/modules
  ${PROJECT_SOURCE_DIR}/source/app
  ${PROJECT_SOURCE_DIR}/source/generated)

# Source paths in messages and log prefixes are project-relative whatever the build folder.
file(RELATIVE_PATH QUERN_SOURCE_FROM_BUILD ${CMAKE_BINARY_DIR} ${PROJECT_SOURCE_DIR})
string(REGEX REPLACE "/+$" "" QUERN_SOURCE_FROM_BUILD "${QUERN_SOURCE_FROM_BUILD}")

# Options every target of the project gets (third-party code is never compiled here).
add_library(quern_build_options INTERFACE)
target_compile_options(quern_build_options INTERFACE
  -Wall -Wextra -Werror
  -ffp-contract=off
  -fno-strict-aliasing)
# Sources reach the compiler by absolute path, or relative to the build folder
# when the compiler cache rewrites them: map both to project-relative paths.
target_compile_options(quern_build_options INTERFACE
  "-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/="
  "-fmacro-prefix-map=${QUERN_SOURCE_FROM_BUILD}/=")
target_link_options(quern_build_options INTERFACE -rdynamic)
# Tests and the floating-point exceptions setting run with traps on invalid
# operations, overflow and denormal operands. GCC vectorizes a pair of float
# operations (a Vec2f divided by its length) into one 128-bit instruction whose
# other two lanes hold whatever the register or a half-written stack slot held
# before; a signalling NaN or a denormal there traps although every value the
# code computes is sound. Newer GCC can keep such partial vectors to integer
# work; GCC 12 cannot, so it pairs no scalar operations (loops are still
# vectorized).
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-mno-partial-vector-fp-math QUERN_HAS_NO_PARTIAL_VECTOR_FP_MATH)
if(QUERN_HAS_NO_PARTIAL_VECTOR_FP_MATH)
  target_compile_options(quern_build_options INTERFACE -mno-partial-vector-fp-math)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(quern_build_options INTERFACE -fno-tree-slp-vectorize)
endif()
# Crash reports carry symbolised stacks with file and line in every build type.
# Line tables and function names (-g1) are all they read, and full debug
# information would make every compile and link slower by a third. The
# sanitizer builds, which people read in a debugger when they find something,
# keep it whole.
if(QUERN_TSAN OR (QUERN_SANITIZE AND NOT QUERN_FUZZ))
  target_compile_options(quern_build_options INTERFACE -g)
else()
  target_compile_options(quern_build_options INTERFACE -g1)
endif()
# At -O3 GCC 12 inlines std::string and std::vector code everywhere and then
# raises array-bounds, stringop-overflow and restrict warnings about the
# library's own code, false positives it is known for, which -Werror would
# turn into errors in any file that happens to inline them. Only those three
# are off, only for GCC, only in the Release build type (the one optimisation
# level that produces them); the sanitizer builds, at -O2, still check them.
set(quern_gcc_optimised "$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:Release>>")
target_compile_options(quern_build_options INTERFACE
  "$<${quern_gcc_optimised}:-Wno-array-bounds;-Wno-stringop-overflow;-Wno-restrict>")
if(QUERN_SANITIZE)
  set(QUERN_SYSTEM_ALLOCATOR ON CACHE BOOL "" FORCE)
  target_compile_options(quern_build_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(quern_build_options INTERFACE -fsanitize=address,undefined)
endif()
if(QUERN_TSAN)
  set(QUERN_SYSTEM_ALLOCATOR ON CACHE BOOL "" FORCE)
  target_compile_options(quern_build_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(quern_build_options INTERFACE -fsanitize=thread)
endif()
if(QUERN_SYSTEM_ALLOCATOR)
  # A target whose QUERN_OWN_HEAP property is on keeps the engine's own
  # general heap: the heap's test program in the sanitizer builds.
  target_compile_definitions(quern_build_options INTERFACE
    "QUERN_SYSTEM_ALLOCATOR=$<IF:$<BOOL:$<TARGET_PROPERTY:QUERN_OWN_HEAP>>,0,1>")
endif()
if(QUERN_SANITIZE OR QUERN_TSAN)
  target_compile_definitions(quern_build_options INTERFACE QUERN_SANITIZED=1)
endif()

# quern_add_library(<name> [SUBDIRS dir...] [DEPS target...])
# One static library from the *.cpp files of the calling folder (and of the
# listed sub-folders that belong to it). Header-only areas become INTERFACE.
function(quern_add_library name)
  cmake_parse_arguments(ARG "" "" "SUBDIRS;DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(sub IN LISTS ARG_SUBDIRS)
    file(GLOB sub_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.c)
    list(APPEND sources ${sub_sources})
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${QUERN_INCLUDE_ROOTS})
    target_link_libraries(${name} PUBLIC quern_build_options ${ARG_DEPS})
    # The lowest areas (platform, debug, memory) call each other; repeat them
    # on the link line often enough for the linker to resolve the cycle.
    set_property(TARGET ${name} PROPERTY LINK_INTERFACE_MULTIPLICITY 4)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${QUERN_INCLUDE_ROOTS})
    target_link_libraries(${name} INTERFACE quern_build_options ${ARG_DEPS})
  endif()
endfunction()

# quern_add_tests(<name> [DEPS target...] [ENV VAR=value...] [SOURCES extra...] [LOCK resource]
#                  [OWN_X_SERVER] [SERIAL] [E2E] [TIMEOUT seconds])
# One GoogleTest program from the *Test.cpp files of the calling folder; each
# test case becomes its own CTest test so the suite runs in parallel. Tests
# sharing a LOCK resource never run at the same time. With OWN_X_SERVER every
# case runs on a virtual X server started for it (cmake/own-x-server.sh): its
# windows take the keyboard focus, receive injected keys and show message
# boxes without meeting another case's windows, so such cases need no lock.
# SERIAL cases run with no other test beside them (for checks that follow the
# wall clock). TIMEOUT is each case's limit, 300 seconds unless given (four
# times that in the sanitizer builds). Every case is labelled with the
# program's name and with its tier: "unit" for a case that opens no window
# and plays no built game, "e2e" for the rest (ctest -L unit, ctest -L e2e).
# A program is e2e with E2E or OWN_X_SERVER. The tier is a label of the
# calling folder, so every test the folder adds carries it: one test program
# per folder, and a folder's other tests belong to its tier.
function(quern_add_tests name)
  cmake_parse_arguments(ARG "OWN_X_SERVER;SERIAL;E2E" "LOCK;TIMEOUT" "DEPS;ENV;SOURCES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  if(NOT sources)
    return()
  endif()
  if(ARG_OWN_X_SERVER)
    set(ARG_E2E TRUE)
  endif()
  # Only the properties that have values: an empty ENVIRONMENT would take
  # the next keyword as its value.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Sanitized code runs several times slower; the cases' own deadlines
  # (the program runs' limits) are scaled the same way.
  if(QUERN_SANITIZE OR QUERN_TSAN)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * 4")
  endif()
  # Each case carries its program's name as a label (ctest -L / -LE). The
  # tier goes on the folder: gtest_discover_tests cannot pass a list of
  # labels through to the cases it finds.
  set(test_properties TIMEOUT ${ARG_TIMEOUT} LABELS ${name})
  if(ARG_E2E)
    set_property(DIRECTORY APPEND PROPERTY LABELS e2e)
  else()
    set_property(DIRECTORY APPEND PROPERTY LABELS unit)
  endif()
  if(ARG_ENV)
    list(APPEND test_properties ENVIRONMENT "${ARG_ENV}")
  endif()
  if(ARG_LOCK)
    list(APPEND test_properties RESOURCE_LOCK ${ARG_LOCK})
  endif()
  if(ARG_SERIAL)
    list(APPEND test_properties RUN_SERIAL TRUE)
  endif()
  add_executable(${name} ${sources} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE quern_test_main ${ARG_DEPS} GTest::gtest GTest::gmock)
  # The code under test comes optimised from its libraries; a test's own
  # files, mostly GoogleTest's macros, compile in half the time at -O1.
  target_compile_options(${name} PRIVATE "$<$<CONFIG:Release>:-O1>")
  if(ARG_OWN_X_SERVER)
    # CTest runs the cases (and lists them) through the emulator command.
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/cmake/own-x-server.sh")
  endif()
  target_compile_definitions(${name} PRIVATE
    QUERN_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    QUERN_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}")
  # Under ThreadSanitizer every test reads the project's suppressions; options
  # the caller set in TSAN_OPTIONS come after them and win. The sanitizer's
  # deadlock detector is off: Mesa's rasteriser threads, which it cannot
  # follow, trip its internal checks and end the process.
  if(QUERN_TSAN)
    list(APPEND test_properties ENVIRONMENT_MODIFICATION
      "TSAN_OPTIONS=string_prepend:suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp:detect_deadlocks=0:")
  endif()
  # Under AddressSanitizer LeakSanitizer checks every test and every program a
  # test runs; it reads the project's suppressions for the leaks of system
  # libraries (tests/asan/lsan.supp). Options the caller set come after them.
  if(QUERN_SANITIZE)
    list(APPEND test_properties ENVIRONMENT_MODIFICATION
      "LSAN_OPTIONS=string_prepend:suppressions=${PROJECT_SOURCE_DIR}/tests/asan/lsan.supp:print_suppressions=0:")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${test_properties})
endfunction()

# quern_add_benchmark(<name> SOURCES file... [DEPS target...])
function(quern_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark quern_build_options)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench)
endfunction()

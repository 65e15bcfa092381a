# Settings shared by every target of ours (not by ggml).

# -Wshadow=local (a local hiding a local) is GCC's; clang has no such option.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QUILLORA_AVERTISSEMENTS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wshadow=local)
else()
  set(QUILLORA_AVERTISSEMENTS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
endif()
# ggml is compiled apart (-w, never through quillora_cible): only our code
# gets this.
if(QUILLORA_WERROR)
  list(APPEND QUILLORA_AVERTISSEMENTS -Werror)
endif()
set(QUILLORA_SANITISEURS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# quillora_cible(<target>): warnings, and the sanitizers when asked for.
function(quillora_cible cible)
  target_compile_options(${cible} PRIVATE ${QUILLORA_AVERTISSEMENTS})
  if(QUILLORA_SANITIZE)
    target_compile_options(${cible} PRIVATE ${QUILLORA_SANITISEURS})
    # Our instrumented copies of the standard library's inline functions
    # would otherwise be exported by the programs and taken by WebKit's
    # JavaScript engine in place of its own (a shared_ptr release in there
    # then fails the vptr check and ends the program).
    target_compile_options(${cible} PRIVATE -fvisibility-inlines-hidden)
    target_link_options(${cible} PUBLIC ${QUILLORA_SANITISEURS})
  endif()
  # Coverage for libFuzzer in every target of ours, so that the fuzzer sees
  # its way through the libraries and not only through the entry; and line
  # tables, so that a finding's report names files and lines in that Release
  # build (scripts/fuzz.sh).
  if(QUILLORA_FUZZ)
    target_compile_options(${cible} PRIVATE -fsanitize=fuzzer-no-link -g1 ${QUILLORA_OPTIMISATION_FUZZ})
    target_link_options(${cible} PUBLIC -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# The tests of the desktop session run one at a time, and together they take
# about as long as the browser suite: CTest starts them first (after that
# suite), so that their chain runs beside every other test instead of after
# them on a last, lone processor.
set(QUILLORA_COUT_BUREAU 1000)

# quillora_entetes_tests(<target>): GoogleTest's and GoogleMock's headers,
# which cost a test file about as much to read as its own code, compiled once
# for every test program (GCC; clang's check of a shared header refuses the
# programs' other definitions). Every test file is compiled with -pthread, as
# those that use GTK already are, so that the header's macros are theirs.
# The compiler cache keeps the files that use it only when told that the
# header's macros and time stamps may be taken as they are.
function(quillora_entetes_tests cible)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  if(NOT TARGET quillora_entetes_tests)
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/entetes_tests.cpp CONTENT "// GoogleTest's headers, compiled once.\n")
    add_library(quillora_entetes_tests OBJECT ${CMAKE_BINARY_DIR}/entetes_tests.cpp)
    target_link_libraries(quillora_entetes_tests PRIVATE GTest::gtest GTest::gmock)
    target_compile_definitions(quillora_entetes_tests PRIVATE QUILLORA_RACINE="${CMAKE_SOURCE_DIR}")
    quillora_cible(quillora_entetes_tests)
    target_compile_options(quillora_entetes_tests PRIVATE ${QUILLORA_OPTIMISATION_TESTS} -pthread)
    target_precompile_headers(quillora_entetes_tests PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
    quillora_lanceur_entetes(quillora_entetes_tests)
  endif()
  target_precompile_headers(${cible} REUSE_FROM quillora_entetes_tests)
  target_compile_options(${cible} PRIVATE -pthread)
  quillora_lanceur_entetes(${cible})
endfunction()

function(quillora_lanceur_entetes cible)
  if(CCACHE)
    set_property(TARGET ${cible} PROPERTY CXX_COMPILER_LAUNCHER
      ${CMAKE_COMMAND} -E env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE})
  endif()
endfunction()

# quillora_tests(<name> SOURCES ... LIBS ... [BUREAU]): one GoogleTest
# program, its cases registered with CTest one by one. BUREAU marks a program
# that needs the desktop session of scripts/session-bureau.sh (display, session
# bus, accessibility bus, sound server, keyring): its cases carry the label
# "bureau" and never run at the same time as another such case, since they
# share one screen, one keyboard and one clipboard.
function(quillora_tests nom)
  if(NOT QUILLORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "BUREAU" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${nom} ${T_SOURCES})
  target_link_libraries(${nom} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The source tree, for tests that read fixtures beside them (__FILE__ may
  # be relative to the build folder when the compiler cache rewrites paths).
  target_compile_definitions(${nom} PRIVATE QUILLORA_RACINE="${CMAKE_SOURCE_DIR}")
  quillora_cible(${nom})
  target_compile_options(${nom} PRIVATE ${QUILLORA_OPTIMISATION_TESTS})
  quillora_entetes_tests(${nom})
  if(T_BUREAU)
    gtest_discover_tests(${nom} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 LABELS bureau RESOURCE_LOCK bureau COST ${QUILLORA_COUT_BUREAU})
  else()
    gtest_discover_tests(${nom} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

# quillora_faux_positif_gcc12(<warning> <source>...): turns one warning off in
# the files named, for GCC 12 only, where that compiler's optimiser reports
# inside the standard library's own inlined code what cannot happen:
#  - restrict: joining a short literal and a temporary std::string
#    ("." + s, "F" + std::to_string(n)) inlines basic_string::_M_replace, whose
#    memcpy GCC 12 believes may overlap with sizes near 2^63 (GCC bugs 105329
#    and 105651, <string>);
#  - maybe-uninitialized: moving a std::variant whose active member is a
#    string reads, in GCC 12's view, the storage of its other members
#    (<variant>); emplacing into an empty std::optional<std::stop_callback>
#    reads, in its view, the callback it has not built yet (<optional>).
# Every other warning stays on in those files, and these two everywhere else.
function(quillora_faux_positif_gcc12 avertissement)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS -Wno-${avertissement})
  endif()
endfunction()

# Settings shared by every target of ours (not by ggml).

# -Wshadow=local (a local hiding a local) is GCC's; clang has no such option.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(QUILLORA_AVERTISSEMENTS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Wshadow=local)
else()
  set(QUILLORA_AVERTISSEMENTS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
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
  # its way through the libraries and not only through the entry.
  if(QUILLORA_FUZZ)
    target_compile_options(${cible} PRIVATE -fsanitize=fuzzer-no-link)
    target_link_options(${cible} PUBLIC -fsanitize=fuzzer-no-link)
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
  if(T_BUREAU)
    gtest_discover_tests(${nom} DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 300 LABELS bureau RESOURCE_LOCK bureau)
  else()
    gtest_discover_tests(${nom} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
  endif()
endfunction()

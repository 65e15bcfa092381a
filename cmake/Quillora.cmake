# Settings shared by every target of ours (not by ggml).

set(QUILLORA_AVERTISSEMENTS -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor)
set(QUILLORA_SANITISEURS -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)

# quillora_cible(<target>): warnings, and the sanitizers when asked for.
function(quillora_cible cible)
  target_compile_options(${cible} PRIVATE ${QUILLORA_AVERTISSEMENTS})
  if(QUILLORA_SANITIZE)
    target_compile_options(${cible} PRIVATE ${QUILLORA_SANITISEURS})
    target_link_options(${cible} PUBLIC ${QUILLORA_SANITISEURS})
  endif()
endfunction()

# quillora_tests(<name> SOURCES ... LIBS ...): one GoogleTest program, its
# cases registered with CTest one by one.
function(quillora_tests nom)
  if(NOT QUILLORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${nom} ${T_SOURCES})
  target_link_libraries(${nom} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  quillora_cible(${nom})
  gtest_discover_tests(${nom} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

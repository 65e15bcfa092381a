# Child processes: argument vector, no shell, both outputs drained together.
add_library(plateforme_processus STATIC ${CMAKE_CURRENT_LIST_DIR}/processus.cpp)
target_include_directories(plateforme_processus PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_processus PUBLIC noyau plateforme_base Threads::Threads)
quillora_cible(plateforme_processus)

quillora_tests(plateforme_processus_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/processus_test.cpp
  LIBS plateforme_processus)

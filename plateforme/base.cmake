# The one clock and sleeper of the application. Child processes
# (processus.cmake) and HTTP (http.cmake) are needs of their own.
add_library(plateforme_base STATIC
  ${CMAKE_CURRENT_LIST_DIR}/horloge.cpp)
target_include_directories(plateforme_base PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_base PUBLIC noyau Threads::Threads PRIVATE PkgConfig::CURL)
quillora_cible(plateforme_base)

quillora_tests(plateforme_base_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/horloge_test.cpp
  LIBS plateforme_base)

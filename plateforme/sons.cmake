# Feedback sounds: the freedesktop theme played through paplay, and a
# recording double.
add_library(plateforme_sons STATIC ${CMAKE_CURRENT_LIST_DIR}/sons_paplay.cpp)
target_include_directories(plateforme_sons PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_sons PUBLIC plateforme_processus)
quillora_cible(plateforme_sons)

quillora_tests(plateforme_sons_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sons_test.cpp
  LIBS plateforme_sons)

# The general clipboard: the X11 CLIPBOARD selection, and an in-memory double.
add_library(plateforme_presse_papiers STATIC
  ${CMAKE_CURRENT_LIST_DIR}/presse_papiers_x11.cpp
  ${CMAKE_CURRENT_LIST_DIR}/presse_papiers_memoire.cpp)
target_include_directories(plateforme_presse_papiers PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_presse_papiers PUBLIC noyau Threads::Threads PRIVATE PkgConfig::X11)
quillora_cible(plateforme_presse_papiers)

quillora_tests(plateforme_presse_papiers_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/presse_papiers_x11_test.cpp
  LIBS plateforme_presse_papiers plateforme_processus PkgConfig::X11
  BUREAU)

# The hand-over of work to the GLib main loop's thread.
add_library(plateforme_boucle STATIC ${CMAKE_CURRENT_LIST_DIR}/boucle_glib.cpp)
target_include_directories(plateforme_boucle PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_boucle PUBLIC Threads::Threads PRIVATE PkgConfig::GLIB)
quillora_cible(plateforme_boucle)

quillora_tests(plateforme_boucle_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/boucle_test.cpp
  LIBS plateforme_boucle PkgConfig::GLIB)

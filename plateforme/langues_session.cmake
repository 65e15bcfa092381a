# The session's languages (GLib's reading of the locale variables).
add_library(plateforme_langues STATIC ${CMAKE_CURRENT_LIST_DIR}/langues_session_glib.cpp)
target_include_directories(plateforme_langues PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_langues PRIVATE PkgConfig::GLIB)
quillora_cible(plateforme_langues)

quillora_tests(plateforme_langues_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/langues_session_test.cpp
  LIBS plateforme_langues PkgConfig::GLIB)

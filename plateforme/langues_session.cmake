# The session's languages (GLib's reading of the locale variables).
add_library(plateforme_langues_session STATIC ${CMAKE_CURRENT_LIST_DIR}/langues_session_glib.cpp)
target_include_directories(plateforme_langues_session PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_langues_session PRIVATE PkgConfig::GLIB)
quillora_cible(plateforme_langues_session)

quillora_tests(plateforme_langues_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/langues_session_test.cpp
  LIBS plateforme_langues_session PkgConfig::GLIB)

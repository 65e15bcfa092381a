# The program within the desktop session: one instance per session bus, the
# session's end signals on the GLib main loop.
add_library(plateforme_session STATIC ${CMAKE_CURRENT_LIST_DIR}/session_glib.cpp)
target_include_directories(plateforme_session PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_session PUBLIC Threads::Threads PRIVATE PkgConfig::GIO PkgConfig::GLIB)
quillora_cible(plateforme_session)

quillora_tests(plateforme_session_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/session_test.cpp
  LIBS plateforme_session PkgConfig::GIO PkgConfig::GLIB
  BUREAU)

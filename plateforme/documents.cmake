# The desktop's documents folder (XDG user directories, through GLib).
add_library(plateforme_documents STATIC ${CMAKE_CURRENT_LIST_DIR}/documents_glib.cpp)
target_include_directories(plateforme_documents PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_documents PRIVATE PkgConfig::GLIB)
quillora_cible(plateforme_documents)

quillora_tests(plateforme_documents_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/documents_test.cpp
  LIBS plateforme_documents)

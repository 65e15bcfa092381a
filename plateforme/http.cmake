# The HTTP client (libcurl with OpenSSL, the system's trust store).
add_library(plateforme_http STATIC ${CMAKE_CURRENT_LIST_DIR}/http_curl.cpp)
target_include_directories(plateforme_http PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_http PRIVATE PkgConfig::CURL)
quillora_cible(plateforme_http)

if(QUILLORA_TESTS)
  # Local HTTPS fakes with a test authority, for every module's tests.
  add_library(plateforme_serveur_test STATIC ${CMAKE_CURRENT_LIST_DIR}/tests/serveur_test.cpp)
  target_include_directories(plateforme_serveur_test PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(plateforme_serveur_test PUBLIC OpenSSL::SSL OpenSSL::Crypto Threads::Threads)
  quillora_cible(plateforme_serveur_test)
endif()

quillora_tests(plateforme_http_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/http_test.cpp
  LIBS plateforme_http plateforme_serveur_test)

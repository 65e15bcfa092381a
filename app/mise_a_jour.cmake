# Installing an update: the verified archive unpacked beside the install
# folder, the two exchanged, the new program started.

add_library(app_installateur_maj STATIC ${CMAKE_CURRENT_LIST_DIR}/installateur_maj.cpp)
target_include_directories(app_installateur_maj PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(app_installateur_maj PUBLIC app_coeur noyau PRIVATE PkgConfig::ARCHIVE)
quillora_cible(app_installateur_maj)
target_link_libraries(app_bureau PUBLIC app_installateur_maj)

quillora_tests(app_installateur_maj_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/installateur_maj_test.cpp
  LIBS app_installateur_maj plateforme_http plateforme_serveur_test PkgConfig::ARCHIVE PkgConfig::SODIUM)


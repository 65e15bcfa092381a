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

# A user's first run: the installer's install from this build into a
# temporary home, the start as its default command does it, the tray item,
# the welcome window, the exit from the menu, the uninstall.
if(QUILLORA_TESTS AND TARGET aide-merlodin)
  add_test(NAME installation_premier_lancement
    COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/tests/essai_premier_lancement.py
            ${CMAKE_SOURCE_DIR}/scripts/installer.sh $<TARGET_FILE_DIR:merlodin>)
  set_tests_properties(installation_premier_lancement PROPERTIES
    LABELS bureau RESOURCE_LOCK bureau TIMEOUT 300)
endif()

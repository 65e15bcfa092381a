# GTK's file chooser driven with the keyboard on the desktop session.
quillora_tests(plateforme_dialogue_fichier_bureau_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/dialogue_fichier_bureau_test.cpp
  LIBS plateforme_dialogue_fichier PkgConfig::GTK PkgConfig::X11 PkgConfig::XTST
  BUREAU)

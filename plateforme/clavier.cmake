# Synthetic key presses (XTest) and the keyboard's state.
add_library(plateforme_clavier STATIC ${CMAKE_CURRENT_LIST_DIR}/clavier_x11.cpp)
target_include_directories(plateforme_clavier PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_clavier PRIVATE PkgConfig::XTST PkgConfig::X11)
quillora_cible(plateforme_clavier)

# The sound server's input devices: PulseAudio, and a double.
add_library(plateforme_serveur_son STATIC
  ${CMAKE_CURRENT_LIST_DIR}/serveur_son_pulse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serveur_son_double.cpp)
target_include_directories(plateforme_serveur_son PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_serveur_son PUBLIC noyau Threads::Threads PRIVATE PkgConfig::PULSE)
quillora_cible(plateforme_serveur_son)

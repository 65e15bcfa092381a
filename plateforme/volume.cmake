# The machine's output volume (libpulse), and its double in the header.
add_library(plateforme_volume STATIC ${CMAKE_CURRENT_LIST_DIR}/volume_pulse.cpp)
target_include_directories(plateforme_volume PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_volume PRIVATE PkgConfig::PULSE)
quillora_cible(plateforme_volume)

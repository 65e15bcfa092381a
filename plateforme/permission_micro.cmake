# Whether the sound server lets this user record.
add_library(plateforme_permission_micro STATIC ${CMAKE_CURRENT_LIST_DIR}/permission_micro_pulse.cpp)
target_include_directories(plateforme_permission_micro PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_permission_micro PRIVATE PkgConfig::PULSE)
quillora_cible(plateforme_permission_micro)

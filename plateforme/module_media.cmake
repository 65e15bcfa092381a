# The helper's loader of its media module (aide/CMakeLists.txt builds the
# module itself from plateforme_export_audio and plateforme_synthese).
add_library(plateforme_module_media STATIC ${CMAKE_CURRENT_LIST_DIR}/module_media.cpp)
target_include_directories(plateforme_module_media PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_module_media PRIVATE ${CMAKE_DL_LIBS})
quillora_cible(plateforme_module_media)

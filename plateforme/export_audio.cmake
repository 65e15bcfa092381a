# Audio files to M4A with iTunes tags (libavformat/libavcodec). Position
# independent: the helper takes it through its media module.
add_library(plateforme_export_audio STATIC ${CMAKE_CURRENT_LIST_DIR}/export_audio_libav.cpp)
target_include_directories(plateforme_export_audio PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_export_audio PRIVATE
  PkgConfig::AVFORMAT PkgConfig::AVCODEC PkgConfig::SWRESAMPLE PkgConfig::AVUTIL)
set_target_properties(plateforme_export_audio PROPERTIES POSITION_INDEPENDENT_CODE ON)
quillora_cible(plateforme_export_audio)

# Audio files to M4A with iTunes tags (libavformat/libavcodec).
add_library(plateforme_export_audio STATIC ${CMAKE_CURRENT_LIST_DIR}/export_audio_libav.cpp)
target_include_directories(plateforme_export_audio PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(plateforme_export_audio PRIVATE
  PkgConfig::AVFORMAT PkgConfig::AVCODEC PkgConfig::SWRESAMPLE PkgConfig::AVUTIL)
quillora_cible(plateforme_export_audio)

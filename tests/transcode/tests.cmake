# Transcoding: the video frame processor with real FFmpeg codecs, and H.263
# recordings converted end to end.
add_library(lumo_codec_test_media STATIC transcode/CodecTestMedia.cpp)
target_include_directories(lumo_codec_test_media PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lumo_codec_test_media PUBLIC lumo_test_support lumo_transcode_processor PkgConfig::FFMPEG Qt6::Core)

lumo_add_test(transcode_processor_test
  SOURCES transcode/VideoFrameProcessorTest.cpp
  LIBS lumo_codec_test_media
  LABELS transcode
  TIMEOUT 900)

if(TARGET lumoconverter AND TARGET lumo_converter_test_support)
  lumo_add_test(transcode_convert_h263_test
    SOURCES transcode/ConvertH263Test.cpp
    LIBS lumo_codec_test_media lumo_converter_test_support lumo_recording lumo_layout
    LABELS transcode
    TIMEOUT 1500)
  target_include_directories(transcode_convert_h263_test PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../converter)
  add_dependencies(transcode_convert_h263_test lumoconverter)
endif()

if(TARGET lumo_converter_core AND TARGET lumo_converter_test_support)
  lumo_add_test(transcode_lanes_test
    SOURCES transcode/TranscodingLanesTest.cpp
    LIBS lumo_codec_test_media lumo_converter_core lumo_converter_test_support PkgConfig::FFMPEG
    LABELS transcode
    TIMEOUT 900)
  add_dependencies(transcode_lanes_test lumoconverter)
endif()

# Transcoding: the video frame processor with real FFmpeg codecs.
lumo_add_test(transcode_processor_test
  SOURCES transcode/VideoFrameProcessorTest.cpp transcode/CodecTestMedia.cpp
  LIBS lumo_transcode_processor PkgConfig::FFMPEG Qt6::Core
  LABELS transcode
  TIMEOUT 900)

# MP4 writer parts: picture times, the composed frame and its stacking, the canvas.
lumo_add_test(mp4_parts_test
  SOURCES mp4/PictureTimesTest.cpp mp4/LayoutCanvasTest.cpp mp4/ComposedLayoutTest.cpp
  LIBS lumo_mp4 PkgConfig::FFMPEG)

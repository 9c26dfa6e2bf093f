# MP4 writer parts: picture times, the composed frame, the canvas, pending movies.
lumo_add_test(mp4_parts_test
  SOURCES mp4/PictureTimesTest.cpp mp4/LayoutCanvasTest.cpp mp4/PendingMovieTest.cpp
  LIBS lumo_mp4 PkgConfig::FFMPEG)
